"""Reference-count leak checks: every entry point, on success and on failure, run round after round
with everything it returns read in full. Live objects, instances and resident memory must stay flat
once the first rounds have warmed the caches up.
"""

import gc
import os
import pathlib
import sys

import pytest

import quellmoor

ROUNDS = 20
CALLS_PER_ROUND = 20
STEADY_FROM = 5
OBJECT_NOISE = 50
RSS_NOISE = 2 << 20

FIDL_CLASSES = tuple(c for c in map(quellmoor.__dict__.get, quellmoor.__all__)
                     if isinstance(c, type))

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
    path = str(d / "rich.fidl")
    return {
        "file": lambda: traverse(quellmoor.FidlFile(path)),
        "string": lambda: traverse(quellmoor.FidlFile.new_from_string(RICH)),
        "project": lambda: traverse(quellmoor.load_fidl_project(d)),
        "parse error": lambda: expect_error(
            ValueError, lambda: quellmoor.FidlFile.new_from_string(RICH + "}")),
        "model errors": lambda: (
            expect_error(ValueError, lambda: quellmoor.FidlFile.new_from_string(DUPLICATE)),
            expect_error(ValueError, lambda: quellmoor.FidlFile.new_from_string(UNNAMED))),
        "read errors": lambda: (
            expect_error(ValueError, lambda: quellmoor.FidlFile(str(d / "missing.fidl"))),
            expect_error(ValueError, lambda: quellmoor.FidlFile(str(d))),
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


def measure():
    gc.collect()
    return {
        "objects": len(gc.get_objects()),
        "blocks": sys.getallocatedblocks(),
        # Every instance holds a reference to its class.
        "instances": sum(sys.getrefcount(c) for c in FIDL_CLASSES),
        "rss": resident_bytes(),
    }


@pytest.fixture
def project(tmp_path, capfd):
    (tmp_path / "rich.fidl").write_text(RICH)
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "again.fidl").write_text(RICH)
    (tmp_path / "bad").mkdir()
    (tmp_path / "bad" / "broken.fidl").write_text("package\n")
    yield tmp_path
    capfd.readouterr()  # the parser's failure lines


@pytest.mark.parametrize("name", list(entry_points(pathlib.Path("."))))
def test_no_leak_across_rounds(project, name):
    call = entry_points(project)[name]
    before = measure()
    rounds = []
    for _ in range(ROUNDS):
        for _ in range(CALLS_PER_ROUND):
            call()
        rounds.append(measure())
    print(f"\n{name}: before {before}")
    for i, r in enumerate(rounds, 1):
        print(f"{name}: round {i:2}: objects {r['objects']} blocks {r['blocks']} "
              f"instances {r['instances']} rss {r['rss'] / 2**20:.2f} MiB")

    assert all(r["instances"] == before["instances"] for r in rounds), "instances outlive a round"
    steady = rounds[STEADY_FROM - 1:]
    for key, noise in (("objects", OBJECT_NOISE), ("rss", RSS_NOISE)):
        values = [r[key] for r in steady]
        assert max(values) - min(values) <= noise, (key, values)
    if before["blocks"]:  # zero when the interpreter runs on the C allocator
        blocks = [r["blocks"] for r in steady]
        assert max(blocks) - min(blocks) <= OBJECT_NOISE, ("blocks", blocks)
