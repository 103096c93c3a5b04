"""Reference-count leak checks: every entry point, on success and on failure, run round after round
with everything it returns read in full. Live objects, instances and resident memory must stay flat
once the first rounds have warmed the caches up.
"""

import array
import gc
import os
import pathlib
import sys

import pytest

import quellmoor
from fidl_classes import FIDL_CLASSES

ROUNDS = 20
CALLS_PER_ROUND = 20
STEADY_FROM = 5
OBJECT_NOISE = 50
# Allocated blocks also count strings and numbers, which the collector does not track; caches and
# free lists move them by a few dozen now and then, while a leak adds at least one per call.
BLOCK_NOISE = CALLS_PER_ROUND * (ROUNDS - STEADY_FROM) // 2
RSS_NOISE = 2 << 20

RICH = """package leak.check.demo
import model "common.fidl"
import leak.types.* from "types.fidl"

<** @description: every kind of element
    @author: the leak test **>
interface Demo {
    version { major 1 minor 0 }
    <** @a: attribute **>
    attribute UInt8[] level // note
    method add {
        <** @p: input **> in { Int32 a
                               <** @q: second **> Int32 b }
        out { Int64 sum }
    }
    method nothing { }
    typedef Level is UInt8[]
    struct Point { Int32 x
                   String[] names }
    enumeration Colour { RED = 1, GREEN = 0x10
                         <** @e: blue **> BLUE = 0b11, DARK }
}

<** @c: collection **>
typeCollection Shared {
    version { major 4294967295 minor 7 }
    typedef Id is UInt64
    struct Pair { UInt8 a
                  UInt8 b }
    enumeration Big { MAX = 18446744073709551615 }
}
"""

DUPLICATE = "package a\ninterface I { struct S { UInt8 x } struct S { UInt8 y } }\n"
UNNAMED = "package a\ntypeCollection {\n}\n"


def traverse(value):
    """Reads every attribute of every object below value and renders each one."""
    if isinstance(value, list):
        for item in value:
            traverse(item)
    elif isinstance(value, FIDL_CLASSES):
        str(value)
        for name in dir(type(value)):
            if not name.startswith("_"):
                attr = getattr(value, name)
                if not callable(attr):
                    traverse(attr)
    elif isinstance(value, pathlib.PurePath):
        str(value)


def expect_error(error, call):
    try:
        call()
    except error:
        return
    raise AssertionError(f"{call} did not raise {error.__name__}")


def entry_points(d):
    path = str(d / "project" / "rich.fidl")
    return {
        "file": lambda: traverse(quellmoor.FidlFile(path)),
        "string": lambda: traverse(quellmoor.FidlFile.new_from_string(RICH)),
        "project": lambda: traverse(quellmoor.load_fidl_project(d / "project")),
        "parse error": lambda: expect_error(
            ValueError, lambda: quellmoor.FidlFile.new_from_string(RICH + "}")),
        "model errors": lambda: (
            expect_error(ValueError, lambda: quellmoor.FidlFile.new_from_string(DUPLICATE)),
            expect_error(ValueError, lambda: quellmoor.FidlFile.new_from_string(UNNAMED))),
        "read errors": lambda: (
            expect_error(ValueError, lambda: quellmoor.FidlFile(str(d / "missing.fidl"))),
            expect_error(ValueError, lambda: quellmoor.FidlFile(str(d / "project"))),
            expect_error(ValueError, lambda: quellmoor.load_fidl_project(d / "bad"))),
        "argument errors": lambda: (
            expect_error(TypeError, lambda: quellmoor.FidlFile(42)),
            expect_error(TypeError, lambda: quellmoor.FidlFile(path, file_path=path)),
            expect_error(TypeError, lambda: quellmoor.FidlFile.new_from_string(b"x")),
            expect_error(TypeError, lambda: quellmoor.load_fidl_project(b"x"))),
    }


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


MEASURES = ("objects", "blocks", "instances", "rss")


def measure(into, at):
    """Stores the measures at row `at` of a preallocated array, which allocates nothing."""
    gc.collect()
    row = at * len(MEASURES)
    into[row] = len(gc.get_objects())
    into[row + 1] = sys.getallocatedblocks()
    # Every instance holds a reference to its class.
    into[row + 2] = sum(sys.getrefcount(c) for c in FIDL_CLASSES)
    into[row + 3] = resident_bytes()


@pytest.fixture
def project(tmp_path, capfd):
    (tmp_path / "project" / "sub").mkdir(parents=True)
    (tmp_path / "project" / "rich.fidl").write_text(RICH)
    (tmp_path / "project" / "sub" / "again.fidl").write_text(RICH)
    (tmp_path / "bad").mkdir()
    (tmp_path / "bad" / "broken.fidl").write_text("package\n")
    yield tmp_path
    capfd.readouterr()  # the parser's failure lines


@pytest.mark.parametrize("name", list(entry_points(pathlib.Path("."))))
def test_no_leak_across_rounds(project, name):
    call = entry_points(project)[name]
    table = array.array("q", [0] * (ROUNDS + 1) * len(MEASURES))
    measure(table, 0)
    for r in range(1, ROUNDS + 1):
        for _ in range(CALLS_PER_ROUND):
            call()
        measure(table, r)
    rows = [dict(zip(MEASURES, table[i * len(MEASURES):(i + 1) * len(MEASURES)]))
            for i in range(ROUNDS + 1)]
    for i, r in enumerate(rows):
        print(f"{name}: round {i:2}: objects {r['objects']} blocks {r['blocks']} "
              f"instances {r['instances']} rss {r['rss'] / 2**20:.2f} MiB")

    assert all(r["instances"] == rows[0]["instances"] for r in rows), "instances outlive a round"
    steady = rows[STEADY_FROM:]
    noise = {"objects": OBJECT_NOISE, "blocks": BLOCK_NOISE}
    if not os.environ.get("QUELLMOOR_SANITIZED"):  # the sanitizer holds freed memory back a while
        noise["rss"] = RSS_NOISE
    for key in noise:
        values = [r[key] for r in steady]
        assert max(values) - min(values) <= noise[key], (key, values)
