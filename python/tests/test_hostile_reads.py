"""Hostile files on the file road: reads that wait for ever, reads without end, files too long for
the parser, trees whose paths outgrow the system's path limit, and a current directory that
another thread changes while a read waits.

A case that could hang or exhaust memory runs in a child process with a time limit (and an
address-space limit where memory is the point). The child says "ready" on standard error just
before its call and ends with one line "RESULT <json>" there; its standard output carries only
the parser's failure lines.
"""

import contextlib
import fcntl
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import time

import pytest

import quellmoor
from conftest import child_result, make_deep_tree, run_child

SANITIZED = bool(os.environ.get("QUELLMOOR_SANITIZED"))
GIB = 1 << 30


@contextlib.contextmanager
def one_large_read_at_a_time():
    """Held while a child reads gigabytes: the test command runs the suite under several
    interpreters at once, and a few such children together would take the machine's memory."""
    with open(os.path.join(tempfile.gettempdir(), "quellmoor-large-reads.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield

CHILD = textwrap.dedent("""
    import json, os, resource, signal, sys
    import quellmoor

    # Ctrl-C raises KeyboardInterrupt even where the parent started this with SIGINT ignored, as a
    # shell's background job is.
    signal.signal(signal.SIGINT, signal.default_int_handler)

    call = {"file": quellmoor.FidlFile, "project": quellmoor.load_fidl_project}[sys.argv[1]]
    room = int(sys.argv[3])
    if room:
        with open("/proc/self/statm") as f:
            mapped = int(f.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (mapped + room, resource.RLIM_INFINITY))
    fds = len(os.listdir("/proc/self/fd"))
    sys.stderr.write("ready\\n")
    sys.stderr.flush()
    try:
        call(sys.argv[2])
        outcome = {"result": "loaded"}
    except KeyboardInterrupt:
        outcome = {"result": "KeyboardInterrupt"}
    except BaseException as e:
        outcome = {"result": type(e).__name__, "message": str(e)}
    outcome["leaked_fds"] = len(os.listdir("/proc/self/fd")) - fds
    sys.stderr.write("RESULT " + json.dumps(outcome) + "\\n")
""")


def load_in_child(road, path, interrupt_after=None, room=0, timeout=20):
    """The outcome of one load in a child, and what it wrote to standard output. With
    `interrupt_after`, the child gets SIGINT that many seconds after it said it is ready."""
    # Unbuffered: a buffered readline could take the result line too when the child is quick,
    # and communicate() reads past that buffer.
    proc = subprocess.Popen([sys.executable, "-c", CHILD, road, str(path), str(room)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0)
    try:
        assert proc.stderr.readline() == b"ready\n"
        if interrupt_after is not None:
            time.sleep(interrupt_after)
            proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        pytest.fail(f"the child did not end within {timeout} s")
    assert proc.returncode == 0, err.decode(errors="replace")[-4000:]
    return child_result(err), out


@pytest.fixture
def silent_writer():
    """Opens the FIFOs it is given for writing, as a writer that never writes."""
    fds = []

    def hold(path):
        fds.append(os.open(path, os.O_RDWR | os.O_NONBLOCK))

    yield hold
    for fd in fds:
        os.close(fd)


# --- waits that only a signal ends -----------------------------------------------------------


@pytest.mark.parametrize("road, writer", [
    ("file", True),      # the read waits for bytes that never come
    ("file", False),     # the open waits for a writer that never comes
    ("project", True),   # the same FIFOs, found by the directory search
    ("project", False),
])
def test_interrupt_ends_a_waiting_read(tmp_path, silent_writer, road, writer):
    fifo = tmp_path / "waits.fidl"
    os.mkfifo(fifo)
    if writer:
        silent_writer(fifo)
    outcome, out = load_in_child(road, fifo if road == "file" else tmp_path, interrupt_after=0.3)
    assert outcome == {"result": "KeyboardInterrupt", "leaked_fds": 0}
    assert out == b""


# A signal that comes while the load parses a large file, before it reaches a FIFO that would
# wait for ever, interrupts no system call: the handlers run before the wait begins.
SIGNAL_BEFORE_THE_WAIT_CHILD = """
    import json, os, signal, sys
    import quellmoor

    folder, fifo = sys.argv[1:]
    writer = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)  # it never writes

    def interrupt(*_):
        raise KeyboardInterrupt

    signal.signal(signal.SIGALRM, interrupt)
    # Long after the large file is read, long before its parse ends.
    signal.setitimer(signal.ITIMER_REAL, 0.05)
    try:
        quellmoor.load_fidl_project(folder)
        outcome = "loaded"
    except KeyboardInterrupt:
        outcome = "KeyboardInterrupt"
    print("RESULT " + json.dumps(outcome), file=sys.stderr, flush=True)
"""


def test_a_signal_before_the_wait_ends_it(tmp_path):
    large = "package a\n" + "".join(f"interface I{i} {{ attribute UInt8 a }}\n"
                                    for i in range(120_000))
    # The large file must be listed before the FIFO: whichever names and order of making them do
    # that, as the listing order follows the one or the other.
    for names in (("a.fidl", "b.fidl"), ("b.fidl", "a.fidl")):
        for large_first in (True, False):
            folder = tmp_path / f"{names[0]}-{large_first}"
            folder.mkdir()
            for make_large in (large_first, not large_first):
                if make_large:
                    (folder / names[0]).write_text(large)
                else:
                    os.mkfifo(folder / names[1])
            if os.listdir(folder) == list(names):
                break
        else:
            continue
        break
    else:
        pytest.fail("no names or order of making them list the large file first")
    outcome, stdout = run_child(SIGNAL_BEFORE_THE_WAIT_CHILD, folder, folder / names[1], timeout=30)
    assert outcome == "KeyboardInterrupt"
    assert stdout == ""


# A worker that waits on a FIFO lets the main thread run its work, handle Ctrl-C, feed the FIFO
# and exit. The child proceeds only once the worker is inside its wait (the open: openat, 257; the
# read: read, 0), and then needs the interpreter at every step of its work.
THREAD_CHILD = textwrap.dedent("""
    import atexit, gc, json, os, signal, sys, threading, time
    import quellmoor

    signal.signal(signal.SIGINT, signal.default_int_handler)  # as in CHILD
    road, wait, ending, folder = sys.argv[1:]
    fifo = os.path.join(folder, "b.fidl")
    os.mkfifo(fifo)
    writer = os.open(fifo, os.O_RDWR | os.O_NONBLOCK) if wait == "read" else None
    load = {"file": lambda: [quellmoor.FidlFile(fifo)],
            "project": lambda: quellmoor.load_fidl_project(folder)}[road]
    loaded = []
    worker = threading.Thread(target=lambda: loaded.extend(f.package.path for f in load()),
                              daemon=True)
    worker.start()

    def worker_call():
        with open(f"/proc/self/task/{worker.native_id}/syscall") as f:
            return f.read().split(" ")[0]

    def feed(os=os, writer=writer, fifo=fifo):
        if writer is None:
            writer = os.open(fifo, os.O_WRONLY)
        os.write(writer, b"package fed\\n")
        os.close(writer)

    class FedWhileFinishing:
        # Collected only once the interpreter has begun to finish; the sleep lets the worker,
        # woken by the bytes, ask for the interpreter back in that time.
        def __del__(self, feed=feed, time=time, os=os):
            feed()
            time.sleep(0.5)
            os.write(1, b"fed while finishing\\n")

    def leave_garbage():
        gc.disable()
        cycle = FedWhileFinishing()
        cycle.me = cycle

    while worker_call() != {"open": "257", "read": "0"}[wait]:
        time.sleep(0.001)
    counted = 0
    for _ in range(20):
        time.sleep(0.005)
        counted += 1
    outcome = {"counted": counted}
    if ending == "interrupt":
        try:
            os.kill(os.getpid(), signal.SIGINT)
            time.sleep(30)
            outcome["main"] = "slept"
        except KeyboardInterrupt:
            outcome["main"] = "KeyboardInterrupt"
    elif ending == "write":
        feed()
        worker.join(30)
    else:
        atexit.register(leave_garbage)
    outcome["worker"] = "waiting" if worker.is_alive() else "done"
    outcome["loaded"] = loaded
    print("RESULT " + json.dumps(outcome), flush=True)
""")


@pytest.mark.parametrize("road", ["file", "project"])
@pytest.mark.parametrize("wait", ["open", "read"])
@pytest.mark.parametrize("ending, main, worker, loaded, after", [
    # Ctrl-C reaches the main thread, which then exits with the worker still waiting.
    pytest.param("interrupt", {"main": "KeyboardInterrupt"}, "waiting", [], [], id="interrupt"),
    # The main thread feeds the FIFO, and the worker loads what it wrote.
    pytest.param("write", {}, "done", [["fed"]], [], id="write"),
    # The wait ends while the interpreter finishes, which the worker then never gets back.
    pytest.param("exit", {}, "waiting", [], ["fed while finishing"], id="exit"),
])
def test_a_worker_waiting_on_a_fifo_lets_the_main_thread_run(tmp_path, road, wait, ending, main,
                                                             worker, loaded, after):
    env = dict(os.environ)
    # The debug allocator ends the child on any allocation made while the interpreter is let go.
    if not SANITIZED:
        env["PYTHONMALLOC"] = "debug"
    try:
        proc = subprocess.run([sys.executable, "-c", THREAD_CHILD, road, wait, ending,
                               str(tmp_path)], capture_output=True, timeout=30, env=env)
    except subprocess.TimeoutExpired:
        pytest.fail("the child did not end within 30 s")
    assert proc.returncode == 0, proc.stderr.decode(errors="replace")[-4000:]
    assert child_result(proc.stdout) == {"counted": 20, **main, "worker": worker,
                                         "loaded": loaded}
    assert proc.stdout.decode().splitlines()[1:] == after
    assert proc.stderr == b""


# A worker loads the relative path "proj" while its FIFO waits for the main thread, which first
# makes another folder, holding a "proj" of the same names, the current directory.
CHDIR_CHILD = textwrap.dedent("""
    import json, os, sys, threading, time
    import quellmoor

    base, other, fifo = sys.argv[1:]
    os.chdir(base)
    loaded = []
    worker = threading.Thread(target=lambda: loaded.extend(quellmoor.load_fidl_project("proj")),
                              daemon=True)
    worker.start()
    while True:
        with open(f"/proc/self/task/{worker.native_id}/syscall") as f:
            if f.read().split(" ")[0] == "257":  # openat
                break
        time.sleep(0.001)
    os.chdir(other)
    writer = os.open(os.path.join(base, "proj", fifo), os.O_WRONLY)
    os.write(writer, b"package base_" + fifo.split(".")[0].encode() + b"\\n")
    os.close(writer)
    worker.join(30)
    print("RESULT " + json.dumps([[f.file_path, f.package.path] for f in loaded]))
""")


def test_a_load_reads_the_files_it_found_wherever_the_current_directory_goes(tmp_path):
    names = [f"f{i}.fidl" for i in range(6)]

    def make_project(folder, fifo=None):
        (folder / "proj").mkdir(parents=True)
        for name in names:
            if name == fifo:
                os.mkfifo(folder / "proj" / name)
            else:
                (folder / "proj" / name).write_text(f"package {folder.name}_{name[:-5]}\n")

    make_project(tmp_path / "other")
    # The FIFO must not be the last file listed, so that some are opened after the change of
    # directory; where it lands depends on the file system, so each name is tried in turn.
    for fifo in names:
        make_project(tmp_path / "base", fifo)
        listed = os.listdir(tmp_path / "base" / "proj")
        if listed[-1] != fifo:
            break
        shutil.rmtree(tmp_path / "base")
    result, _ = run_child(CHDIR_CHILD, tmp_path / "base", tmp_path / "other", fifo, timeout=60)
    assert result == [[f"proj/{name}", [f"base_{name[:-5]}"]] for name in listed]


def test_interrupt_ends_a_read_without_end():
    # A read of /dev/zero never waits, so it never fails with EINTR: the signal only cuts it short.
    # The address-space limit keeps a read that ignores the signal from taking the machine's memory.
    with one_large_read_at_a_time():
        outcome, out = load_in_child("file", "/dev/zero", interrupt_after=0.05,
                                     room=0 if SANITIZED else 4 * GIB + GIB // 2)
    assert outcome == {"result": "KeyboardInterrupt", "leaked_fds": 0}
    assert out == b""


# --- texts too long for the parser ---------------------------------------------------------------

REFUSED_LINE = b"Failed with : (false, 0)\n"


@pytest.mark.skipif(SANITIZED, reason="the sanitizers map more address space than any useful limit")
@pytest.mark.parametrize("room, outcome, out", [
    # Reaching 2**32 bytes takes holding them (one byte fewer and the text would be parsed), but
    # no more than that: nothing is copied while the text grows.
    (4 * GIB + GIB // 2,
     {"result": "ValueError", "message": 'Could not parse file: "/dev/zero"'}, REFUSED_LINE),
    # With less room than that, the read gives up cleanly.
    (GIB, {"result": "MemoryError", "message": ""}, b""),
])
def test_a_read_without_end_stops_at_the_parser_limit(room, outcome, out):
    with one_large_read_at_a_time():
        assert load_in_child("file", "/dev/zero", room=room) == ({**outcome, "leaked_fds": 0}, out)


@pytest.mark.skipif(SANITIZED, reason="the sanitizers map more address space than any useful limit")
def test_a_file_too_long_for_the_parser_is_refused_unread(tmp_path):
    sparse = tmp_path / "huge.fidl"
    with open(sparse, "wb") as f:
        f.truncate((1 << 32) + 1)
    outcome, out = load_in_child("file", sparse, room=256 << 20)
    assert outcome == {"result": "ValueError", "message": f'Could not parse file: "{sparse}"',
                       "leaked_fds": 0}
    assert out == REFUSED_LINE


def test_a_stream_reads_like_the_file_it_carries(tmp_path):
    # A FIFO has no size to reserve: its bytes arrive in many reads and are put together.
    text = "package stream\n" + "".join(
        f"interface I{i} {{\n\tattribute UInt32[] level{i}\n}}\n" for i in range(30000))
    source = tmp_path / "source.fidl"
    source.write_text(text)
    fifo = tmp_path / "stream.fidl"
    os.mkfifo(fifo)
    writer = subprocess.Popen(["sh", "-c", 'exec cat "$0" > "$1"', source, fifo])
    try:
        streamed = quellmoor.FidlFile(str(fifo))
    finally:
        writer.wait(timeout=60)
    assert len(text) > 1 << 20
    assert str(streamed) == str(quellmoor.FidlFile(str(source))).replace(
        str(source), str(fifo))


# --- paths beyond the path limit -----------------------------------------------------------------


def test_a_file_beyond_the_path_limit_fails_loudly(tmp_path):
    (tmp_path / "top.fidl").write_text("package top\n")
    path_max = os.pathconf("/", "PC_PATH_MAX")
    deep = make_deep_tree(tmp_path, 20, "n" * 250)
    assert len(os.fsencode(os.path.relpath(deep, tmp_path))) > path_max
    # Found (it once went missing without a word), it cannot be opened by its path below the
    # directory asked.
    with pytest.raises(ValueError) as info:
        quellmoor.load_fidl_project(str(tmp_path))
    assert str(info.value) == (
        'Could not read file: Os { code: 36, kind: InvalidFilename, message: "File name too long" }'
    )
    # Within the limit the same shape loads.
    shallow = tmp_path / "shallow"
    shallow.mkdir()
    make_deep_tree(shallow, 3, "n" * 250)
    assert [f.package.path for f in quellmoor.load_fidl_project(str(shallow))] == [["deep"]]
    # So does a file whose path is beyond the limit only with the directory asked in front.
    split = tmp_path / "split"
    split.mkdir()
    deep = make_deep_tree(split, 18, "n" * 250)
    asked = os.path.join(split, *["n" * 250] * 10)
    assert len(os.fsencode(asked)) < path_max < len(os.fsencode(deep))
    assert [(f.file_path, f.package.path) for f in quellmoor.load_fidl_project(asked)] == [
        (deep, ["deep"])]
