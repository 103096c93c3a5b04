"""Running out of memory raises MemoryError, never ends the process and never changes a result.

CPython's own test hooks (_testcapi.set_nomemory) make the interpreter's allocations fail at each
point of a call in turn; the copies handed out to Python come from the same allocator, so they fail
too. Every sweep runs in a child interpreter, so that a crash fails one test, not the suite; outside
the sanitizer run the child uses the interpreter's debug allocator, which ends it on a block freed
twice or written out of bounds.
"""

import json
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

import quellmoor
from conftest import SAMPLE

pytest.importorskip("_testcapi", reason="this interpreter has no _testcapi to make allocations fail")

CLASSES = [name for name in quellmoor.__all__ if isinstance(getattr(quellmoor, name), type)]
CHILD = pathlib.Path(__file__).with_name("nomemory_child.py")


def child_env():
    env = dict(os.environ)
    # The sanitizer run keeps its own allocator settings.
    if not env.get("QUELLMOOR_SANITIZED"):
        env["PYTHONMALLOC"] = "debug"
    return env


def run_child(args, timeout=600):
    proc = subprocess.run([sys.executable, *args], capture_output=True, text=True,
                          errors="replace", timeout=timeout, env=child_env())
    assert proc.returncode == 0, proc.stderr[-4000:]
    return json.loads(proc.stdout.splitlines()[-1])


@pytest.fixture(scope="module")
def project(tmp_path_factory):
    folder = tmp_path_factory.mktemp("project")
    (folder / "sample.fidl").write_text(SAMPLE)
    (folder / "more").mkdir()
    (folder / "more" / "other.fidl").write_text("package other\ninterface Other { }\n")
    return folder


@pytest.mark.parametrize("group", ["entry"] + CLASSES)
def test_each_failed_allocation_raises_memory_error(project, group):
    config = {"group": group, "text": SAMPLE, "dir": str(project)}
    report = run_child([str(CHILD), json.dumps(config)])
    assert report["findings"] == []
    # The hooks reached the calls: without that the sweep would prove nothing.
    assert report["calls"] > 0 and report["memory_errors"] > report["calls"]


def test_a_copy_that_fails_half_way_frees_only_what_it_made(project):
    # Only the N-th allocation fails, from late in each getter down: the copy of a value gives up
    # between two of its fields, and what it made is freed once (the debug allocator would end the
    # child on a second free), never the instance's fields that were never made.
    config = {"group": "FidlInterface", "text": SAMPLE, "dir": str(project), "points": 64,
              "calls": ["FidlInterface#0.methods", "FidlInterface#0.structures",
                        "FidlInterface#0.enumerations"]}
    report = run_child([str(CHILD), json.dumps(config)])
    assert report["findings"] == []
    assert report["calls"] == 3 and report["memory_errors"] > 0


def test_import_fails_with_memory_error_then_succeeds():
    # Each attempt fails from a later allocation on, until one succeeds; every failed attempt must
    # leave the process able to make the module whole. The attempts call the extension loader's
    # own step, which runs the module's initialisation: the import system's locks around it do not
    # survive repeated failures within one process.
    code = textwrap.dedent(
        """
        import _imp, importlib.util, json, sys, _testcapi
        spec = importlib.util.find_spec("quellmoor")
        failed, others = 0, []
        for n in range(1_000_000):
            try:
                _testcapi.set_nomemory(n, 0)
                try:
                    quellmoor = _imp.create_dynamic(spec)
                finally:
                    _testcapi.remove_mem_hooks()
            except MemoryError:
                failed += 1
                continue
            except BaseException as error:
                others.append([n, type(error).__name__, str(error)])
                continue
            break
        print(json.dumps({"failed": failed, "others": others, "all": quellmoor.__all__,
                          "text": str(quellmoor.FidlFile.new_from_string(sys.argv[1]))}))
        """
    )
    report = run_child(["-c", code, SAMPLE], timeout=120)
    assert report["others"] == []
    assert report["failed"] > 0
    assert report["all"] == quellmoor.__all__
    assert report["text"] == str(quellmoor.FidlFile.new_from_string(SAMPLE))
