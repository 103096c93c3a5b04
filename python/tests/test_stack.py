"""Nesting on small stacks: a text nested deeper than the stack can hold is refused as the depth
bound refuses it, never a crash, and ordinary files still load on the smallest stack; so too where
the C library cannot report the main thread's stack (no /proc, no free descriptor).

Each stack size runs in a child process, so a stack overflow fails one case instead of the run.
"""

import json
import os
import re
import resource
import subprocess
import sys
import textwrap

import pytest

import quellmoor
from conftest import child_result, run_child

KIB = 1024


def optimised(module_path):
    """Whether the module was compiled with optimisation, as its debugging information records
    (a module without it is taken to be optimised, as release builds are)."""
    with open(module_path, "rb") as module:
        producers = re.findall(rb"GNU C\+\+[^\0]*", module.read())
    return not producers or all(re.search(rb" -O(?!0)", p) for p in producers)


# How many times the stack a load needs in an optimised build this build needs: every frame, the
# model builder's too, takes about four times the stack under the address sanitizer and twice
# unoptimised.
if os.environ.get("QUELLMOOR_SANITIZED") == "1":
    SCALE = 4
elif not optimised(quellmoor.__file__):
    SCALE = 2
else:
    SCALE = 1
# The depth bound admits 246 exponents in this shape; 247 nest beyond it.
DEEPEST_ADMITTED = 246
DEPTHS = [0, 1, 5, 10, 20, 40, 60, 80, 100, 130, 160, 200, 246, 247, 400, 100_000]

ORDINARY = """\
// Climate control
package org.example.climate
import model "common/types.fidl"
<** @description: Temperature and fans of every zone
    @author: climate team **>
interface Climate {
  version { major 2 minor 11 }
  <** @description: zones in order **>
  attribute Types.Zone[] zones
  method setTemperature {
    in { /* target */ UInt8 zone
      Int16 celsius }
    out { Boolean done }
  }
}
typeCollection Types {
  typedef Id is UInt32 // id
  struct Zone { Id id
    <** @description: the target **> Int16 celsius }
  enumeration Mode { AUTO = 0x1, MANUAL = 2 /* m */ }
}
"""

CHILD = """
    import json, sys, threading
    import quellmoor

    stack, depths, ordinary = int(sys.argv[1]), json.loads(sys.argv[2]), sys.argv[3]

    def nested(exponents):
        return ("package a\\ntypeCollection T {\\n enumeration E { A = 1"
                + "e1" * exponents + " }\\n}\\n")

    def outcome(text):
        try:
            return ["loaded", str(quellmoor.FidlFile.new_from_string(text))]
        except ValueError as e:
            return ["ValueError", str(e)]

    results = {}

    def run():
        results["nested"] = [outcome(nested(d)) for d in depths]
        results["ordinary"] = outcome(ordinary)

    threading.stack_size(stack)
    worker = threading.Thread(target=run)
    worker.start()
    worker.join()
    results["ordinary_on_main"] = outcome(ordinary)
    results["refused_on_main"] = outcome(nested(1_000_000))
    print("RESULT " + json.dumps(results), file=sys.stderr, flush=True)
"""


def run_on_stack(stack):
    return run_child(CHILD, stack, json.dumps(DEPTHS), ORDINARY, timeout=300)


# 32 KiB is the smallest stack the interpreter makes a thread: in an optimised build an ordinary
# file loads there; in any other, what follows the parse would not fit, and every text is refused.
@pytest.mark.parametrize(
    "stack", [32 * KIB, 64 * KIB * SCALE, 256 * KIB * SCALE, 0], ids=["32K", "64K", "256K", "default"],
)
def test_nesting_is_refused_cleanly_on_every_stack(stack):
    results, stdout = run_on_stack(stack)
    refusal = results["refused_on_main"]
    assert refusal[0] == "ValueError" and refusal[1].startswith("Could not parse source string")

    refused = [r[0] == "ValueError" and r[1].startswith("Could not parse source string")
               for r in results["nested"]]
    # Refused exactly as too deep a text is, and every deeper text too.
    for depth, r, is_refused in zip(DEPTHS, results["nested"], refused):
        if is_refused:
            assert r[1] == refusal[1].replace("e1" * 1_000_000, "e1" * depth), depth
        elif depth == 0:
            assert r[0] == "loaded", r
        else:
            # Parsed: an exponent chain is no integer the model takes.
            assert r[0] == "ValueError" and r[1].startswith("Could not convert"), (depth, r)
    first = refused.index(True)
    assert all(refused[first:]), list(zip(DEPTHS, refused))
    assert results["ordinary_on_main"][0] == "loaded"
    ordinary_refused = results["ordinary"][0] == "ValueError"
    # One failure line per refused text, the deep one on the main thread included.
    assert stdout == "Failed with : (false, 0)\n" * (sum(refused) + ordinary_refused + 1)

    if stack == 32 * KIB and SCALE > 1:
        assert first == 0
        assert ordinary_refused and results["ordinary"][1].startswith("Could not parse source string")
        return
    if stack == 0 or stack >= 256 * KIB * SCALE:
        assert DEPTHS[first] == DEEPEST_ADMITTED + 1
    else:
        assert 20 <= DEPTHS[first] <= DEEPEST_ADMITTED + 1
    assert results["ordinary"] == results["ordinary_on_main"]


# The main stack's room below the call that the child leaves its parses: more than what follows a
# parse needs, less than the deepest text the depth bound admits takes in any build.
MAIN_ROOM = 64 * KIB * SCALE

UNREPORTED_STACK_CHILD = """
    import ctypes, json, os, resource, sys, threading
    import quellmoor

    road, room, worker_stack, ordinary = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    deepest_admitted = int(sys.argv[5])
    libc = ctypes.CDLL(None, use_errno=True)
    refusals = 0

    def nested(exponents):
        return ("package a\\ntypeCollection T {\\n enumeration E { A = +" + "1e" * exponents
                + "1 }\\n}\\n")

    def outcome(text):
        global refusals
        try:
            quellmoor.FidlFile.new_from_string(text)
            return "loaded"
        except ValueError as e:
            refusals += str(e).startswith("Could not parse source string")
            return str(e).split(":")[0]

    def deepest_parsed():
        # The deepest exponent chain that parses (it is no integer the model takes); a deeper one
        # is refused.
        low, high = 0, deepest_admitted
        assert outcome(nested(low)) == "loaded" and outcome(nested(high)).startswith("Could not parse")
        while high - low > 1:
            middle = (low + high) // 2
            if outcome(nested(middle)).startswith("Could not convert"):
                low = middle
            else:
                high = middle
        return low

    def stack_pointer():
        # getcontext records the registers: rsp is the sixteenth of the general ones, which
        # follow the flags, the link and the stack description.
        context = ctypes.create_string_buffer(1024)
        libc.getcontext(context)
        return int.from_bytes(context.raw[40 + 15 * 8:40 + 16 * 8], "little")

    def main_stack_top():
        with open("/proc/self/maps") as maps:
            for line in maps:
                if line.rstrip().endswith("[stack]"):
                    return int(line.split()[0].split("-")[1], 16)

    def limit_stack(extra=0):
        resource.setrlimit(resource.RLIMIT_STACK, (limit + extra, resource.RLIM_INFINITY))

    def hide_proc():
        # A mount namespace of this process's own, with an empty file system over /proc, as a
        # sandbox gives; a user namespace first where this process may not mount.
        CLONE_NEWNS, CLONE_NEWUSER, MS_REC, MS_PRIVATE = 0x20000, 0x10000000, 0x4000, 1 << 18
        uid, gid = os.getuid(), os.getgid()
        if libc.unshare(CLONE_NEWNS) != 0:
            if libc.unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0:
                return False
            for name, line in [("setgroups", "deny"), ("uid_map", f"0 {uid} 1"),
                               ("gid_map", f"0 {gid} 1")]:
                with open(f"/proc/self/{name}", "w") as f:
                    f.write(line)
        return (libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None) == 0
                and libc.mount(b"none", b"/proc", b"tmpfs", 0, None) == 0
                and not os.path.exists("/proc/self/maps"))

    def hold_every_descriptor():
        held = []
        try:
            while True:
                held.append(os.open("/dev/null", os.O_RDONLY))
        except OSError:
            return held

    # The stack may grow `room` below this point, in whole pages.
    page = resource.getpagesize()
    limit = (main_stack_top() - stack_pointer() + room + page - 1) // page * page
    results = {}
    limit_stack()
    results["ordinary"] = outcome(ordinary)
    results["with the C library"] = deepest_parsed()
    # Learnt afresh for another limit while the C library can still report it, then for this one
    # again once it cannot.
    limit_stack(page)
    outcome(ordinary)
    held = []
    if road == "no /proc":
        if not hide_proc():
            print("RESULT " + json.dumps("cannot hide /proc"), file=sys.stderr, flush=True)
            sys.exit(0)
    else:
        held = hold_every_descriptor()
    limit_stack()
    results["without it"] = deepest_parsed()
    results["deep"] = outcome(nested(deepest_admitted))
    for fd in held:
        os.close(fd)

    def on_worker():
        results["deep on a worker"] = outcome(nested(deepest_admitted))

    threading.stack_size(worker_stack)
    worker = threading.Thread(target=on_worker)
    worker.start()
    worker.join()
    if road == "no /proc":
        # The sanitizers' leak check reads /proc as the process ends.
        libc.umount(b"/proc")
    results["refusals"] = refusals
    print("RESULT " + json.dumps(results), file=sys.stderr, flush=True)
"""


@pytest.mark.parametrize("road", ["no /proc", "no free descriptor"])
def test_main_stack_limit_is_learnt_without_the_c_library(road):
    # The main stack's limit is learnt from the top of the main stack and its resource limit: the
    # deepest text that parses on a stack of a given room is the one that parses where the C
    # library reports the stack, and one that would overflow it is refused. Nothing learnt would
    # leave a parse about a fifth of that room.
    results, stdout = run_child(UNREPORTED_STACK_CHILD, road, MAIN_ROOM, 64 * KIB * SCALE, ORDINARY,
                                DEEPEST_ADMITTED + 1, timeout=300)
    if results == "cannot hide /proc":
        # CI runs where a namespace can be made: missing there, the case would pass untried.
        if os.environ.get("CI"):
            pytest.fail("this process may not make a mount namespace (CI is set)")
        pytest.skip("this process may not make a mount namespace")
    assert results["ordinary"] == "loaded"
    # The stack binds before the depth bound does, in every build.
    assert 40 <= results["with the C library"] < DEEPEST_ADMITTED
    assert results["without it"] == results["with the C library"]
    assert results["deep"] == results["deep on a worker"] == "Could not parse source string"
    assert stdout == "Failed with : (false, 0)\n" * results["refusals"]


# What the children below share: the three roads and plain Python doing what a refused load does
# (read and stat the file, write a line, raise), each as an outcome; a recursion that takes the C
# stack on every CPython (plain recursion takes none from 3.11 on); and the stack pointer.
ROADS_PRELUDE = """
    import ctypes, json, os, resource, sys, threading
    import quellmoor

    folder = sys.argv[2]
    path = os.path.join(folder, "ordinary.fidl")
    with open(path) as f:
        text = f.read()
    devnull = os.open(os.devnull, os.O_WRONLY)

    def plain():
        with open(path, "rb") as f:
            f.read()
        os.stat(path)
        os.write(devnull, b"Failed with : (false, 0)\\n")
        raise ValueError("Could not parse source string: %r" % text)

    roads = {
        "plain": plain,
        "string": lambda: quellmoor.FidlFile.new_from_string(text),
        "file": lambda: quellmoor.FidlFile(path),
        "project": lambda: quellmoor.load_fidl_project(folder)[0],
    }
    loaded = {road: str(load()) for road, load in roads.items() if road != "plain"}

    def outcome(road):
        try:
            return "loaded" if str(roads[road]()) == loaded[road] else "other value"
        except ValueError as e:
            return str(e)

    def down(n, f):
        return next(map(lambda _: down(n - 1, f), (0,))) if n else f()

    libc = ctypes.CDLL(None)
    libc.pthread_self.restype = ctypes.c_ulong

    def stack_pointer():
        # getcontext records the registers: rsp is the sixteenth of the general ones, which
        # follow the flags, the link and the stack description.
        context = ctypes.create_string_buffer(1024)
        libc.getcontext(context)
        return int.from_bytes(context.raw[40 + 15 * 8:40 + 16 * 8], "little")
"""

# Every road on the smallest thread stack, with 0 to 20 more Python frames above the call (which
# take the C stack under interpreters before 3.11): the file and the project roads, which read the
# file first, find about as much room for the parse as the string road does.
ROADS_CHILD = ROADS_PRELUDE + """
    most = int(sys.argv[1])

    def beneath(frames, load):
        return beneath(frames - 1, load) if frames else load()

    threading.stack_size(32 * 1024)
    results = {}
    for road in ["string", "file", "project"]:
        results[road] = []
        for frames in range(most + 1):
            worker = threading.Thread(
                target=lambda: results[road].append(beneath(frames, lambda: outcome(road))))
            worker.start()
            worker.join()
    print("RESULT " + json.dumps({"results": results, "path": path}), file=sys.stderr, flush=True)
"""


def test_every_road_loads_on_the_smallest_thread_stack(tmp_path):
    (tmp_path / "ordinary.fidl").write_text(ORDINARY)
    most = 20
    child, stdout = run_child(ROADS_CHILD, most, tmp_path, timeout=300)
    results, path = child["results"], child["path"]
    refusals = {
        "string": "Could not parse source string: " + json.dumps(ORDINARY),
        "file": f'Could not parse file: "{path}"',
        "project": f'Could not parse file: "{path}"',
    }
    # As many frames as load, then refused exactly as a text nested too deep is, one failure line
    # each.
    reach = {}
    for road, outcomes in results.items():
        reach[road] = outcomes.count("loaded")
        assert outcomes == ["loaded"] * reach[road] + [refusals[road]] * (most + 1 - reach[road]), road
    assert stdout == "Failed with : (false, 0)\n" * sum(most + 1 - n for n in reach.values())
    if SCALE > 1:
        # What follows the parse does not fit there (see above).
        assert reach == {"string": 0, "file": 0, "project": 0}
        return
    assert min(reach.values()) >= 1, reach
    assert reach["file"] >= reach["string"] - 2 and reach["project"] >= reach["string"] - 2, reach


# The room left below a call at each depth on a thread of a given stack, and every road, or plain
# Python alone, at each depth with enough of it left.
DEPTH_CHILD = ROADS_PRELUDE + """
    mode, stack, most, least_left = sys.argv[1], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])

    def stack_low():
        attr = ctypes.create_string_buffer(256)
        low, size = ctypes.c_void_p(), ctypes.c_size_t()
        libc.pthread_getattr_np(ctypes.c_ulong(libc.pthread_self()), attr)
        libc.pthread_attr_getstack(attr, ctypes.byref(low), ctypes.byref(size))
        libc.pthread_attr_destroy(attr)
        return low.value

    def on_thread(size, f):
        threading.stack_size(size)
        out = []
        worker = threading.Thread(target=lambda: out.append(f()))
        worker.start()
        worker.join()
        return out[0]

    # Every new thread starts its stack alike: what each depth takes, measured on a large stack,
    # and where depth 0 stands on this one, give the room left below a call at every depth.
    taken = on_thread(1 << 20, lambda: [down(0, stack_pointer) - down(n, stack_pointer)
                                        for n in range(most + 1)])
    start = on_thread(stack, lambda: down(0, stack_pointer) - stack_low())
    left = [start - t for t in taken]

    depths = [n for n in range(most + 1) if left[n] >= least_left]
    results = {}
    for road in ["plain"] if mode == "plain" else ["string", "file", "project"]:
        results[road] = []
        for n in depths:
            # Said before each call: a call that ends the process is the last one said.
            print(f"AT {road} {n} {left[n]}", file=sys.stderr, flush=True)
            results[road].append(on_thread(stack, lambda: down(n, lambda: outcome(road))))
    print("RESULT " + json.dumps({"results": results, "depths": depths, "path": path}),
          file=sys.stderr, flush=True)
"""


def run_depths(mode, folder, stack, most):
    proc = subprocess.run([sys.executable, "-c", textwrap.dedent(DEPTH_CHILD), mode, str(folder),
                           str(stack), str(most), str(4 * KIB * SCALE)], capture_output=True,
                          timeout=300)
    said = [line.split() for line in proc.stderr.decode(errors="replace").splitlines()
            if line.startswith("AT ")]
    return proc, said


# The last 4 KiB of a thread's stack are left out (in unoptimised builds, whose frames are larger,
# as many times more as they take): there the C library's first look-up of a new thread's stack
# (which allocates) may run off it.
@pytest.mark.parametrize("stack", [32 * KIB, 64 * KIB], ids=["32K", "64K"])
def test_every_road_is_refused_where_plain_python_still_runs(tmp_path, stack):
    (tmp_path / "ordinary.fidl").write_text(ORDINARY)
    most = stack // 256
    # How deep plain Python runs with 4 KiB left or more: to the end of that, or to where it fails.
    proc, said = run_depths("plain", tmp_path, stack, most)
    if proc.returncode != 0:
        assert said, proc.stderr.decode(errors="replace")[-2000:]
        most = int(said[-1][2]) - 1
    # Every road at every one of those depths: loaded, or refused as a text nested too deep is.
    proc, said = run_depths("roads", tmp_path, stack, most)
    assert proc.returncode == 0, (
        f"ended with {proc.returncode} at {said[-1:]}: road, depth, bytes left below the call"
    )
    child = child_result(proc.stderr)
    results, path = child["results"], child["path"]
    assert child["depths"] and child["depths"][0] == 0
    refusals = {
        "string": "Could not parse source string: " + json.dumps(ORDINARY),
        "file": f'Could not parse file: "{path}"',
        "project": f'Could not parse file: "{path}"',
    }
    refused = 0
    for road, outcomes in results.items():
        reach = outcomes.count("loaded")
        assert outcomes == ["loaded"] * reach + [refusals[road]] * (len(outcomes) - reach), road
        refused += len(outcomes) - reach
    assert proc.stdout.decode() == "Failed with : (false, 0)\n" * refused


# On the main stack, 700 levels down where it has never been, the limit lowered to leave `left`
# bytes below the stack pointer, then one road.
LOWERED_CHILD = ROADS_PRELUDE + """
    road, left = sys.argv[1], int(sys.argv[3])

    def main_stack_top():
        with open("/proc/self/maps") as maps:
            for line in maps:
                if line.rstrip().endswith("[stack]"):
                    return int(line.split()[0].split("-")[1], 16)

    top = main_stack_top()

    def lowered():
        page = resource.getpagesize()
        limit = (top - stack_pointer() + left + page - 1) // page * page
        resource.setrlimit(resource.RLIMIT_STACK, (limit, resource.RLIM_INFINITY))
        return outcome(road)

    sys.setrecursionlimit(10_000)
    print("RESULT " + json.dumps(down(700, lowered)), file=sys.stderr, flush=True)
"""


@pytest.mark.parametrize("road", ["string", "file", "project"])
def test_a_main_stack_limit_lowered_below_the_call_is_refused(tmp_path, road):
    # Where the main stack has never been, its limit lowered to leave a few KiB below the call: the
    # bounds come from the top and the limit, not from the C library's look-up, which needs more.
    # Wherever plain Python still runs there, the load is refused.
    (tmp_path / "ordinary.fidl").write_text(ORDINARY)
    path = tmp_path / "ordinary.fidl"
    refusal = ("Could not parse source string: " + json.dumps(ORDINARY) if road == "string"
               else f'Could not parse file: "{path}"')

    def lowered(road, left):
        return subprocess.run(
            [sys.executable, "-c", textwrap.dedent(LOWERED_CHILD), road, str(tmp_path), str(left)],
            capture_output=True, timeout=120, preexec_fn=lambda: resource.setrlimit(
                resource.RLIMIT_STACK, (64 << 20, resource.getrlimit(resource.RLIMIT_STACK)[1])))

    # The room is counted below where the child reads the stack pointer, a few frames beneath the
    # call; in the last two or three KiB (times as many as an unoptimised build's frames take) the
    # module's own call path reaches below where the kernel stops the stack, which plain Python's
    # does not.
    tried = []
    rooms = range(3 * KIB * SCALE, 9 * KIB * SCALE, KIB * SCALE)
    for left in rooms:
        if lowered("plain", left).returncode != 0:
            continue
        tried.append(left)
        proc = lowered(road, left)
        assert proc.returncode == 0, f"ended with {proc.returncode} with {left} bytes left"
        assert child_result(proc.stderr) == refusal, left
        assert proc.stdout.decode() == "Failed with : (false, 0)\n", left
    assert [left for left in tried if left >= 4 * KIB * SCALE] == list(rooms)[1:]
