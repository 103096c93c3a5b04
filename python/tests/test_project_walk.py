"""The directory search on trees built to exhaust it: thousands of levels on a small thread stack
and on the main thread, and graphs of links with more paths than any search finishes, which a
signal must end, or running out of memory must end as MemoryError, and which a worker thread must
search without stopping the others.

Each case runs in a child process, so a stack overflow or a search that never ends fails one case
instead of the run.
"""

import json
import os
import resource
import select
import signal
import subprocess
import sys
import textwrap
import time

from pathlib import Path

import pytest

import quellmoor
from conftest import child_result, make_deep_tree, run_child
from test_hostile_reads import SANITIZED, load_in_child

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "bench"))
from walk_fairness import make_link_graph  # noqa: E402

DEPTHS = (1500, 2500)
# One descriptor per level, with room for the interpreter's own.
OPEN_FILES = 8000

DEPTH_CHILD = """
    import json, resource, sys, threading
    import quellmoor

    where, open_files, trees = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    resource.setrlimit(resource.RLIMIT_NOFILE,
                       (open_files, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))

    def outcome(tree):
        try:
            return ["loaded", [f.package.path for f in quellmoor.load_fidl_project(tree)]]
        except ValueError as e:
            return ["ValueError", str(e)]

    if where == "thread":
        threading.stack_size(256 * 1024)
        results = []
        worker = threading.Thread(target=lambda: results.extend(outcome(t) for t in trees))
        worker.start()
        worker.join()
    else:
        results = [outcome(t) for t in trees]
    print("RESULT " + json.dumps(results), flush=True)
"""


@pytest.fixture(scope="module")
def deep_trees(tmp_path_factory):
    roots = [tmp_path_factory.mktemp(f"deep{levels}_", numbered=False) for levels in DEPTHS]
    try:
        # Each with the length of its file's path below it.
        yield [(root, len(os.fsencode(os.path.relpath(make_deep_tree(root, levels, "d"), root))))
               for root, levels in zip(roots, DEPTHS)]
    finally:
        # shutil.rmtree, which pytest's own clean-up takes, recurses once per level, past the
        # interpreter's recursion limit; rm does not.
        subprocess.run(["rm", "-rf", *map(str, roots)], check=True)


@pytest.fixture
def open_files():
    """OPEN_FILES within the hard limit that the children inherit: raised for the test where it is
    lower and this process may raise it. Where it may not, a skip, or a failure under CI, which
    would otherwise pass without the deepest trees."""
    saved = resource.getrlimit(resource.RLIMIT_NOFILE)
    if saved[1] != resource.RLIM_INFINITY and saved[1] < OPEN_FILES:
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (saved[0], OPEN_FILES))
        except (ValueError, OSError) as e:
            reason = f"fewer than {OPEN_FILES} files may be open ({e})"
            if os.environ.get("CI"):
                pytest.fail(reason + " (CI is set)")
            pytest.skip(reason)
    yield OPEN_FILES
    resource.setrlimit(resource.RLIMIT_NOFILE, saved)


@pytest.mark.parametrize("where", ["thread", "main"])
def test_thousands_of_levels(deep_trees, open_files, where):
    # The shallower file's path below its tree fits the path limit, the deeper one's does not: the
    # search finds both, and only opening the deeper one by that path fails.
    path_max = os.pathconf("/", "PC_PATH_MAX")
    (shallow, shallow_length), (deep, deep_length) = deep_trees
    assert shallow_length < path_max < deep_length
    results, _ = run_child(DEPTH_CHILD, where, open_files, shallow, deep)
    assert results == [
        ["loaded", [["deep"]]],
        ["ValueError",
         'Could not read file: Os { code: 36, kind: InvalidFilename, message: "File name too long" }'],
    ]


def make_link_chain(root, length):
    """`length` directories, each holding a .fidl file and two links to the next: one path per
    choice of links, 2**length of them."""
    names = [f"d{i}" for i in range(length)]
    for name in names:
        (root / name).mkdir()
        (root / name / "x.fidl").write_text("package x\n")
    for name, after in zip(names, names[1:]):
        for link in ("a", "b"):
            (root / name / link).symlink_to(f"../{after}")


def test_interrupt_ends_a_search_of_a_link_graph(tmp_path):
    # Every simple path through twelve directories that all lead into each other: billions.
    make_link_graph(tmp_path, 12)
    outcome, out = load_in_child("project", tmp_path, interrupt_after=2)
    assert outcome == {"result": "KeyboardInterrupt", "leaked_fds": 0}
    assert out == b""


@pytest.mark.skipif(SANITIZED, reason="the sanitizers map more address space than any useful limit")
def test_memory_running_out_in_a_search_is_a_memory_error(tmp_path):
    make_link_chain(tmp_path, 41)
    outcome, out = load_in_child("project", tmp_path, room=64 << 20, timeout=120)
    assert outcome == {"result": "MemoryError", "message": "", "leaked_fds": 0}
    assert out == b""


# Daemon workers search a graph of links for hours. The main thread times 200 returns from
# time.sleep(0), each of which needs the lock back, then a sleep, says how long they took and waits
# for Ctrl-C, or searches the graph itself.
WORKER_CHILD = textwrap.dedent("""
    import json, signal, sys, threading, time
    import quellmoor

    # Ctrl-C raises KeyboardInterrupt even where the parent started this with SIGINT ignored.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    graph, walks, interval, raised, main_walks = sys.argv[1], int(sys.argv[2]), *map(float, sys.argv[3:5]), sys.argv[5]

    sys.setswitchinterval(interval)
    workers = [threading.Thread(target=quellmoor.load_fidl_project, args=(graph,), daemon=True)
               for _ in range(walks)]
    for worker in workers:
        worker.start()
    if raised != interval:
        time.sleep(0.1)
        sys.setswitchinterval(raised)
    longest, returns, began = 0.0, 0, time.monotonic()
    while returns < 200 and time.monotonic() - began < 20:
        before = time.monotonic()
        time.sleep(0)
        longest = max(longest, time.monotonic() - before)
        returns += 1
    asleep = time.monotonic()
    time.sleep(0.3)
    awake = {"slept": time.monotonic() - asleep, "longest": longest, "returns": returns}
    try:
        print("AWAKE " + json.dumps(awake), flush=True)
        if main_walks == "yes":
            quellmoor.load_fidl_project(graph)
            main = "searched"
        else:
            # In short sleeps: a signal that comes as a sleep begins, before its system call, is
            # handled only once that sleep ends.
            until = time.monotonic() + 30
            while time.monotonic() < until:
                time.sleep(0.05)
            main = "slept"
    except KeyboardInterrupt:
        main = "KeyboardInterrupt"
    print("RESULT " + json.dumps({"main": main, "at": time.monotonic(),
                                  "workers": [w.is_alive() for w in workers]}))
""")


@pytest.mark.parametrize("walks, interval, raised, main_walks", [
    (1, 0.005, 0.005, "no"),
    (2, 0.05, 0.05, "no"),   # a long switch interval
    (1, 0.005, 0.05, "no"),  # the interval raised once the search began
    (8, 0.05, 0.05, "yes"),  # the main thread searches beside them
], ids=["one walk", "two walks, long interval", "raised interval", "main walks beside eight"])
def test_workers_searching_a_link_graph_let_the_main_thread_run(tmp_path, walks, interval, raised,
                                                                 main_walks):
    make_link_graph(tmp_path, 12)
    env = dict(os.environ)
    # The debug allocator ends the child on any allocation made while the interpreter is let go.
    if not SANITIZED:
        env["PYTHONMALLOC"] = "debug"
    proc = subprocess.Popen([sys.executable, "-c", WORKER_CHILD, str(tmp_path), str(walks),
                             str(interval), str(raised), main_walks],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0, env=env)
    try:
        if not select.select([proc.stdout], [], [], 30)[0]:
            pytest.fail("the main thread did not run again within 30 s")
        awake = proc.stdout.readline()
        assert awake.startswith(b"AWAKE "), awake
        # Given the time to start searching too.
        if main_walks == "yes":
            time.sleep(0.3)
        # CLOCK_MONOTONIC is the same clock in both processes.
        interrupted = time.monotonic()
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        pytest.fail("the child did not end within 20 s of Ctrl-C")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
    assert proc.returncode == 0, err.decode(errors="replace")[-4000:]
    assert err == b""
    outcome = child_result(out)
    awake = json.loads(awake.split(maxsplit=1)[1])
    # Searches take the lock only to run the signal handlers: the main thread waits for it less
    # than one switch interval of a busy Python thread's would make it wait.
    assert awake["returns"] == 200
    assert awake["longest"] < 0.25, awake
    assert 0.3 <= awake["slept"] < 0.5, awake
    assert outcome["at"] - interrupted < 1
    assert outcome["main"] == "KeyboardInterrupt"
    assert outcome["workers"] == [True] * walks


def test_a_search_needs_nothing_of_sys(tmp_path, monkeypatch):
    # A program may replace what sys offers; a search does not ask it.
    (tmp_path / "a.fidl").write_text("package a\n")

    def replaced():
        raise RuntimeError("replaced")

    monkeypatch.setattr(sys, "getswitchinterval", replaced)
    assert [f.package.path for f in quellmoor.load_fidl_project(tmp_path)] == [["a"]]


# A daemon thread searches a graph of links, or reads a FIFO that a writer fills a byte at a time,
# while the main thread leaves cycles for the collector, allocating without running any bytecode,
# and ends. Finalisers that sleep hold the end of the interpreter open, and a thread that runs the
# collection waits in one of them; the interpreter then ends that thread as it finishes.
SHUTDOWN_CHILD = textwrap.dedent("""
    import gc, os, subprocess, sys, threading, time
    import quellmoor

    road, path = sys.argv[1:]

    class Cycle:
        def __init__(self): self.me = self
        def __del__(self, sleep=time.sleep): sleep(2)

    class SlowToGo:
        def __del__(self, sleep=time.sleep): sleep(4)

    import builtins; builtins.slow = SlowToGo()
    if road == "search":
        load = quellmoor.load_fidl_project
    else:
        os.mkfifo(path)
        subprocess.Popen([sys.executable, "-c", '''if 1:
            import sys, time
            try:
                with open(sys.argv[1], "wb", buffering=0) as w:
                    for _ in range(50000):
                        w.write(b" ")
                        time.sleep(0.0002)
            except OSError:
                pass
        ''', path], stderr=subprocess.DEVNULL)
        load = quellmoor.FidlFile
    threading.Thread(target=load, args=(path,), daemon=True).start()
    time.sleep(0.3)
    gc.disable(); Cycle(); Cycle()
    pairs = zip(range(3000), map(time.sleep, [0.0002] * 3000))
    gc.set_threshold(1); gc.enable()
    kept = list(pairs)
""")


@pytest.mark.parametrize("road", ["search", "fifo"])
def test_a_daemon_thread_loading_lets_the_interpreter_end(tmp_path, road):
    # Only the main thread runs signal handlers, so no other thread asks for them to be run: under
    # some interpreters that would run the collection there instead.
    if road == "search":
        make_link_graph(tmp_path, 12)
        path = tmp_path
    else:
        path = tmp_path / "slow.fidl"
    proc = subprocess.run([sys.executable, "-c", SHUTDOWN_CHILD, road, str(path)],
                          capture_output=True, timeout=60)
    assert (proc.returncode, proc.stderr) == (0, b"")


# A worker searches a graph of links; once it runs, a busy Python thread starts, under a switch
# interval so long that a thread waiting for the lock never gets it. The main thread, which then
# waits for the lock for ever, has said which thread searches.
BESIDE_BUSY_CHILD = textwrap.dedent("""
    import sys, threading, time
    import quellmoor

    def search():
        quellmoor.load_fidl_project(sys.argv[1])

    def busy():
        while True:
            pass

    sys.setswitchinterval(1000)
    worker = threading.Thread(target=search, daemon=True)
    worker.start()
    time.sleep(0.5)
    print(worker.native_id, flush=True)
    threading.Thread(target=busy, daemon=True).start()
    time.sleep(100)
""")


def cpu_seconds(pid, tid):
    """The processor time a thread has had, user and system."""
    with open(f"/proc/{pid}/task/{tid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def test_a_worker_searching_beside_a_busy_thread_never_waits_for_the_lock(tmp_path):
    # A worker's search has no signal handlers to run, so it needs the lock only once it ends:
    # beside the busy thread it goes on searching, where waiting for the lock would stop it.
    make_link_graph(tmp_path, 12)
    proc = subprocess.Popen([sys.executable, "-c", BESIDE_BUSY_CHILD, str(tmp_path)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0)
    try:
        if not select.select([proc.stdout], [], [], 30)[0]:
            pytest.fail("the child did not say which thread searches within 30 s")
        worker = int(proc.stdout.readline())
        # Time for the busy thread to take the lock, and for a search that waits for it to stop.
        time.sleep(0.5)
        before, began = cpu_seconds(proc.pid, worker), time.monotonic()
        time.sleep(1)
        used = cpu_seconds(proc.pid, worker) - before
        elapsed = time.monotonic() - began
    finally:
        proc.kill()
        _, err = proc.communicate()
    assert err == b""
    # Searching, the worker runs all the while on a core of its own: at least a fifth of the time
    # even on a loaded machine. Waiting for the lock, it gets none at all.
    assert used >= 0.2 * elapsed, (used, elapsed)


# A worker loads a file, then forks; in the child, where it is the main thread, it searches a graph
# of links until a signal handler raises.
FORKED_CHILD = """
    import json, os, resource, signal, sys, threading, time, warnings
    import quellmoor

    warnings.simplefilter("ignore", DeprecationWarning)  # forking beside other threads
    graph, known = sys.argv[1:]

    class Stopped(Exception):
        pass

    def stop(*_):
        raise Stopped

    def load_then_fork():
        quellmoor.FidlFile(known)
        pid = os.fork()
        if pid == 0:
            # A search that nothing stops ends at the processor time limit instead.
            resource.setrlimit(resource.RLIMIT_CPU, (5, 5))
            signal.signal(signal.SIGALRM, stop)
            began = time.monotonic()
            signal.setitimer(signal.ITIMER_REAL, 0.2)
            try:
                quellmoor.load_fidl_project(graph)
                outcome = "searched"
            except Stopped:
                outcome = "stopped"
            os.write(written, json.dumps([outcome, time.monotonic() - began]).encode())
            os._exit(0)
        os.close(written)
        with os.fdopen(read) as said:
            results.append([json.loads(said.read() or "null"), os.waitpid(pid, 0)[1]])

    read, written = os.pipe()
    results = []
    worker = threading.Thread(target=load_then_fork)
    worker.start()
    worker.join()
    print("RESULT " + json.dumps(results[0]))
"""


def test_the_thread_that_forks_runs_the_signal_handlers_of_its_child(tmp_path):
    graph = tmp_path / "graph"
    graph.mkdir()
    make_link_graph(graph, 12)
    known = tmp_path / "known.fidl"
    known.write_text("package known\n")
    (said, status), _ = run_child(FORKED_CHILD, graph, known, timeout=60)
    assert status == 0
    assert said[0] == "stopped"
    assert said[1] < 1.2, said
