"""Nesting on small stacks: a text nested deeper than the stack can hold is refused as the depth
bound refuses it, never a crash, and ordinary files still load on the smallest stack; so too where
the C library cannot report the main thread's stack (no /proc, no free descriptor).

Each stack size runs in a child process, so a stack overflow fails one case instead of the run.
"""

import functools
import json
import os

import pytest

from conftest import run_child

KIB = 1024
# Under the address sanitizer every frame, the model builder's too, takes about four times the stack.
SCALE = 4 if os.environ.get("QUELLMOOR_SANITIZED") == "1" else 1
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


@pytest.mark.parametrize(
    "stack", [32 * KIB * SCALE, 64 * KIB * SCALE, 256 * KIB * SCALE, 0],
    ids=["32K", "64K", "256K", "default"],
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
    if stack == 0 or stack >= 256 * KIB * SCALE:
        assert DEPTHS[first] == DEEPEST_ADMITTED + 1
    else:
        assert 20 <= DEPTHS[first] <= DEEPEST_ADMITTED + 1
    # One failure line per refused text, the deep one on the main thread included.
    assert stdout == "Failed with : (false, 0)\n" * (sum(refused) + 1)

    assert results["ordinary"] == results["ordinary_on_main"]
    assert results["ordinary"][0] == "loaded"


# A main stack of 96 KiB holds the interpreter and a parse some 180 exponents deep (60 under the
# address sanitizer), short of the 245 that the depth bound admits in this shape. Older
# interpreters need more of it themselves (3.8 does not start on 96 KiB); they get the next size
# they run on, up to 116 KiB, still short of 245 (with 124 KiB the deepest text fits).
SMALL_MAIN_STACKS = [96 * KIB, 104 * KIB, 112 * KIB, 116 * KIB]
DEEP_ON_SMALL_STACK = 245
SHALLOW = 40

UNREPORTED_STACK_CHILD = """
    import ctypes, json, os, sys, threading
    import quellmoor

    road, worker_stack, ordinary = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    deep, shallow = int(sys.argv[4]), int(sys.argv[5])

    def nested(exponents):
        return ("package a\\ntypeCollection T {\\n enumeration E { A = +" + "1e" * exponents
                + "1 }\\n}\\n")

    def outcome(text):
        try:
            quellmoor.FidlFile.new_from_string(text)
            return "loaded"
        except ValueError as e:
            return str(e).split(":")[0]

    libc = ctypes.CDLL(None, use_errno=True)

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

    results = {}
    if road == "probe":
        # What the interpreter itself needs of the stack for the rest: nothing deep, no hiding.
        results["ordinary"] = outcome(ordinary)
        results["shallow"] = outcome(nested(shallow))
        print("RESULT " + json.dumps(results), file=sys.stderr, flush=True)
        sys.exit(0)
    if road == "no /proc":
        if not hide_proc():
            print("RESULT " + json.dumps("cannot hide /proc"), file=sys.stderr, flush=True)
            sys.exit(0)
        results["ordinary"] = outcome(ordinary)
    else:
        # The first parse finds no descriptor to read the maps file with.
        held = []
        try:
            while True:
                held.append(os.open("/dev/null", os.O_RDONLY))
        except OSError:
            pass
        results["ordinary"] = outcome(ordinary)
        for fd in held:
            os.close(fd)
    results["shallow"] = outcome(nested(shallow))
    results["deep"] = outcome(nested(deep))

    def on_worker():
        results["deep on a worker"] = outcome(nested(deep))

    threading.stack_size(worker_stack)
    worker = threading.Thread(target=on_worker)
    worker.start()
    worker.join()
    if road == "no /proc":
        # The sanitizers' leak check reads /proc as the process ends.
        libc.umount(b"/proc")
    print("RESULT " + json.dumps(results), file=sys.stderr, flush=True)
"""


@functools.lru_cache(maxsize=None)
def smallest_main_stack():
    """The first of SMALL_MAIN_STACKS on which the child, but for its deep texts, runs with 8 KiB
    to spare."""
    for size in SMALL_MAIN_STACKS:
        try:
            run_child(UNREPORTED_STACK_CHILD, "probe", 64 * KIB * SCALE, ORDINARY,
                      DEEP_ON_SMALL_STACK, SHALLOW, timeout=120, stack_limit=size - 8 * KIB)
        except AssertionError:
            continue
        return size
    # On a larger stack the deepest text the bound admits fits: there is nothing to refuse.
    pytest.skip(f"this interpreter needs more of the main stack itself than {SMALL_MAIN_STACKS[-1]}"
                " bytes less 8 KiB")


@pytest.mark.parametrize("road", ["no /proc", "no free descriptor"])
def test_main_stack_limit_is_learnt_without_the_c_library(road):
    # The limit is learnt from the top of the main stack and its resource limit: a text that
    # would overflow the stack is refused, one the stack holds still parses (an exponent chain is
    # no integer the model takes), and a worker's stack is known as before.
    results, stdout = run_child(UNREPORTED_STACK_CHILD, road, 64 * KIB * SCALE, ORDINARY,
                                DEEP_ON_SMALL_STACK, SHALLOW, timeout=120,
                                stack_limit=smallest_main_stack())
    if results == "cannot hide /proc":
        pytest.skip("this process may not make a mount namespace")
    assert results == {
        "ordinary": "loaded",
        "shallow": "Could not convert '+" + "1e" * SHALLOW + "1' to an Integer.",
        "deep": "Could not parse source string",
        "deep on a worker": "Could not parse source string",
    }
    assert stdout == "Failed with : (false, 0)\n" * 2
