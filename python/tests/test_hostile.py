"""Hostile input: texts, files and trees built to crash, exhaust or confuse the loader.

Cases that could kill the interpreter run in a child process, so a crash fails one test instead
of ending the run. Each child prints one line "RESULT <json>" (the parser's failure lines share
its standard output), on standard error where it has closed its standard output.
"""

import copy
import os
import pathlib
import pickle
import random
import sys
import threading

import pytest

import quellmoor
from conftest import run_child
from fidl_classes import FIDL_CLASSES

NESTED_EXPONENTS = 1_000_000


# --- deep nesting --------------------------------------------------------------------------------

DEEP_CHILD = """
    import json, sys, threading
    import quellmoor

    text = ("package a\\ntypeCollection T {\\n enumeration E { A = 1"
            + "e1" * int(sys.argv[1]) + " }\\n}\\n")
    outcome = {}

    def load():
        try:
            quellmoor.FidlFile.new_from_string(text)
            outcome["result"] = "loaded"
        except ValueError as e:
            outcome["result"] = "ValueError"
            outcome["message_start"] = str(e)[:40]
        except BaseException as e:
            outcome["result"] = repr(e)[:200]

    if sys.argv[2] == "thread":
        threading.stack_size(1 << 20)
        worker = threading.Thread(target=load)
        worker.start()
        worker.join()
    else:
        load()
    print("RESULT " + json.dumps(outcome), flush=True)
"""


@pytest.mark.parametrize("where", ["main", "thread"])
def test_a_million_nested_exponents_is_refused(where):
    # The second run has a 1 MiB stack: the depth must be bounded by something smaller than that.
    outcome, _ = run_child(DEEP_CHILD, NESTED_EXPONENTS, where)
    assert outcome["result"] == "ValueError", outcome


# --- every byte value in every kind of text --------------------------------------------------------

IDENTIFIER_CHARS = set("_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")

# (place, template with {c} where the character goes, what to read back, the expected value for a
# character, or None when the text must be refused).
PLACES = [
    (
        "annotation",
        "package a\ninterface I {{ <** @doc: x{c}y **> attribute UInt8 v }}\n",
        lambda f: f.interfaces[0].attributes[0].annotations[0].contents,
        lambda c: None if c == "@" else f" x{c}y ",
    ),
    (
        "name",
        "package a\ninterface I{c}J {{ }}\n",
        lambda f: f.interfaces[0].name,
        lambda c: f"I{c}J" if c in IDENTIFIER_CHARS else None,
    ),
    (
        "path",
        'package a\nimport model "a{c}b.fidl"\n',
        lambda f: str(f.import_models[0].file_path),
        lambda c: None if c == '"' else str(pathlib.Path(f"a{c}b.fidl")),
    ),
    (
        "line comment",
        "package a // x{c}y\n",
        lambda f: f.package.path,
        lambda c: None if c == "\n" else ["a"],
    ),
    (
        "block comment",
        "package a\n/* x{c}y */\ninterface I {{ }}\n",
        lambda f: f.interfaces[0].name,
        lambda c: "I",
    ),
]


def check_every_character(load, make_arg):
    failures = []
    for place, template, read, expect in PLACES:
        for code in range(256):
            c = chr(code)
            text = template.format(c=c)
            want = expect(c)
            try:
                got = read(load(make_arg(text, code)))
                if got != want:
                    failures.append((place, code, got, want))
            except ValueError as e:
                if want is not None:
                    failures.append((place, code, str(e)[:80], want))
    assert failures == []


def test_every_character_in_strings():
    check_every_character(quellmoor.FidlFile.new_from_string, lambda text, _: text)


def test_every_character_in_files(tmp_path, capfd):
    def write(text, code):
        path = tmp_path / f"{code}.fidl"
        path.write_bytes(text.encode())
        return str(path)

    check_every_character(quellmoor.FidlFile, write)
    capfd.readouterr()


def test_raw_high_bytes_in_files_are_invalid_utf8(tmp_path):
    for code in range(0x80, 0x100):
        path = tmp_path / f"{code}.fidl"
        path.write_bytes(b"package a\n/* " + bytes([code]) + b" */\n")
        with pytest.raises(ValueError) as info:
            quellmoor.FidlFile(str(path))
        assert str(info.value) == (
            'Could not read file: Error { kind: InvalidData, message: "stream did not contain '
            'valid UTF-8" }'
        ), code


def test_nul_in_paths(tmp_path):
    (tmp_path / "a.fidl").write_text("package a\n")
    with pytest.raises(ValueError) as info:
        quellmoor.FidlFile(str(tmp_path / "a.fidl") + "\0")
    assert "file name contained an unexpected NUL byte" in str(info.value)
    # A path holding NUL is no directory; it must not be cut short at the NUL either.
    assert quellmoor.load_fidl_project(str(tmp_path) + "\0/x") == []


@pytest.mark.parametrize(
    "call",
    [
        lambda: quellmoor.FidlFile.new_from_string("package a\ninterface \ud800 { }\n"),
        lambda: quellmoor.FidlFile("a\udcff.fidl"),
        lambda: quellmoor.load_fidl_project("a\ud800"),
    ],
)
def test_lone_surrogates_raise_encoding_errors(call):
    with pytest.raises(UnicodeEncodeError):
        call()


class RaisingPath:
    def __fspath__(self):
        raise KeyError("from fspath")


class BytesPath:
    def __fspath__(self):
        return b"."


@pytest.mark.parametrize(
    "arg, error",
    [(RaisingPath(), KeyError), (BytesPath(), TypeError), (None, TypeError), (3.5, TypeError)],
)
def test_unsuitable_directory_arguments(arg, error):
    with pytest.raises(error):
        quellmoor.load_fidl_project(arg)


# --- a closed standard output -------------------------------------------------------------------

CLOSED_STDOUT_CHILD = """
    import json, os, sys
    import quellmoor

    os.close(1)  # the failure line has nowhere to go
    outcomes = []
    for text in ("", "package a\\n}"):
        try:
            quellmoor.FidlFile.new_from_string(text)
            outcomes.append("loaded")
        except ValueError as e:
            outcomes.append(str(e))
    sys.stderr.write("RESULT " + json.dumps(outcomes) + "\\n")
"""


def test_closed_standard_output():
    assert run_child(CLOSED_STDOUT_CHILD)[0] == [
        'Could not parse source string: ""',
        'Could not parse source string: "package a\\n}"',
    ]


# --- random mutations ------------------------------------------------------------------------------

MUTATION_TOKENS = ["{", "}", "[]", "<**", "**>", "@a:", "/*", "*/", "//", "\n", "\"", ".*", "=",
                   ",", "e", "0x", "interface X", "struct", "method m", "in", "out", "version",
                   "major 1", "minor 2", "typeCollection", "typedef T is", "attribute", "\x00"]


def mutate(rng, text):
    at = rng.randrange(len(text) + 1)
    kind = rng.randrange(4)
    if kind == 0:
        return text[:at] + text[at + rng.randrange(1, 40):]
    if kind == 1:
        return text[:at] + rng.choice(MUTATION_TOKENS) + text[at:]
    if kind == 2:
        start = rng.randrange(len(text) + 1)
        return text[:at] + text[start:start + rng.randrange(1, 200)] + text[at:]
    c = chr(rng.choice([rng.randrange(0x80), rng.randrange(0x80, 0xD800),
                        rng.randrange(0xE000, 0x110000)]))
    return text[:at] + c + text[at + 1:]


def test_random_mutations_load_or_refuse(capfd):
    # Deterministic; under the sanitizers this walks the getters over thousands of odd models.
    rng = random.Random(20261215)
    loaded = 0
    for _ in range(3000):
        text = THREAD_TEXT
        for _ in range(rng.randrange(1, 4)):
            text = mutate(rng, text)
        try:
            describe(quellmoor.FidlFile.new_from_string(text))
            loaded += 1
        except ValueError:
            pass
    capfd.readouterr()
    assert loaded > 100  # the mutations must not all break the text


# --- instances without a value ------------------------------------------------------------------

NO_VALUE_WAYS = {
    "object.__new__": lambda cls, obj: object.__new__(cls),
    "cls.__new__": lambda cls, obj: cls.__new__(cls),
    "copy": lambda cls, obj: copy.copy(obj),
    "deepcopy": lambda cls, obj: copy.deepcopy(obj),
    "pickle": lambda cls, obj: pickle.loads(pickle.dumps(obj)),
    "subclass": lambda cls, obj: type("Sub", (cls,), {}),
}


def one_of_each_class():
    found = {}

    def walk(value):
        if isinstance(value, list):
            for item in value:
                walk(item)
        elif isinstance(value, FIDL_CLASSES):
            found.setdefault(type(value), value)
            for name in dir(type(value)):
                if not name.startswith("_") and not callable(getattr(value, name)):
                    walk(getattr(value, name))

    walk(quellmoor.FidlFile.new_from_string(THREAD_TEXT))
    return found


@pytest.mark.parametrize("way", NO_VALUE_WAYS)
def test_no_instance_without_a_value(way):
    # An instance that holds no class value would read uninitialised memory at its first getter.
    found = one_of_each_class()
    assert set(found) == set(FIDL_CLASSES)
    for cls, obj in found.items():
        with pytest.raises(TypeError):
            NO_VALUE_WAYS[way](cls, obj)


# --- a large text ----------------------------------------------------------------------------------

LARGE_CHILD = """
    import json, resource, sys
    import quellmoor

    target = int(sys.argv[1])
    block = (
        "<** @description: Interface {i} controls the climate zone of one seat row\\n"
        "\\t@author: generated **>\\n"
        "interface ClimateControl{i} {{\\n"
        "\\tversion {{ major 1 minor {i} }}\\n\\n"
        "\\t<** @description: the temperature the user asked for **>\\n"
        "\\tattribute UInt32[] targetTemperature // tenths of a degree\\n\\n"
        "\\tmethod setTemperature {{\\n\\t\\tin {{\\n\\t\\t\\tUInt8 seatRow\\n"
        "\\t\\t\\tUInt16 temperature\\n\\t\\t}}\\n\\t\\tout {{\\n\\t\\t\\tString confirmation\\n"
        "\\t\\t}}\\n\\t}}\\n\\n"
        "\\tstruct ZoneState {{\\n\\t\\tUInt8 zoneIdentifier\\n\\t\\tUInt8[] fanLevels\\n\\t}}\\n\\n"
        "\\tenumeration FanMode {{\\n\\t\\tAUTOMATIC = 1\\n\\t\\tMANUAL = 0x2\\n\\t\\tOFF\\n\\t}}\\n"
        "}}\\n\\n"
    )
    parts = ["package big.text\\n"]
    size = len(parts[0])
    i = 0
    while size < target:
        parts.append(block.format(i=i))
        size += len(parts[-1])
        i += 1
    text = "".join(parts)
    del parts
    baseline = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    try:
        f = quellmoor.FidlFile.new_from_string(text)
        outcome = {"result": "loaded", "interfaces": len(f.interfaces)}
        del f
    except ValueError as e:
        outcome = {"result": "ValueError", "message_start": str(e)[:40]}
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    outcome.update(blocks=i, size=len(text), per_byte=(peak - baseline) / len(text))
    print("RESULT " + json.dumps(outcome), flush=True)
"""


def test_fifty_megabytes_within_memory_bound():
    outcome, _ = run_child(LARGE_CHILD, 50_000_000)
    print(outcome)
    assert outcome["result"] == "loaded", outcome
    assert outcome["interfaces"] == outcome["blocks"]
    if not os.environ.get("QUELLMOOR_SANITIZED"):  # the sanitizers' own memory would count
        assert outcome["per_byte"] <= 48, outcome


OUT_OF_MEMORY_CHILD = """
    import json, resource
    import quellmoor

    block = ("interface ClimateControl{i} {{\\n\\tattribute UInt32[] targetTemperature\\n"
             "\\tstruct ZoneState {{ UInt8 zone\\n UInt8[] fanLevels }}\\n}}\\n")
    text = "package big\\n" + "".join(block.format(i=i) for i in range(200_000))
    with open("/proc/self/statm") as f:
        mapped = int(f.read().split()[0]) * resource.getpagesize()
    # Far less than the parse needs, plenty for a small text.
    resource.setrlimit(resource.RLIMIT_AS, (mapped + (200 << 20), resource.RLIM_INFINITY))
    outcomes = []
    for t in (text, "package a\\ninterface I { }\\n"):
        try:
            quellmoor.FidlFile.new_from_string(t)
            outcomes.append("loaded")
        except MemoryError:
            outcomes.append("MemoryError")
    print("RESULT " + json.dumps(outcomes), flush=True)
"""


@pytest.mark.skipif(bool(os.environ.get("QUELLMOOR_SANITIZED")),
                    reason="the sanitizers map more address space than any useful limit")
def test_memory_exhaustion_is_a_memory_error():
    assert run_child(OUT_OF_MEMORY_CHILD)[0] == ["MemoryError", "loaded"]


# --- directory trees -------------------------------------------------------------------------------


def test_symbolic_link_cycles(tmp_path):
    (tmp_path / "a.fidl").write_text("package a\n")
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "b.fidl").write_text("package b\n")
    (tmp_path / "loop").symlink_to(tmp_path)
    (tmp_path / "sub" / "up").symlink_to("..")
    files = quellmoor.load_fidl_project(str(tmp_path))
    assert sorted(f.file_path for f in files) == [
        str(tmp_path / "a.fidl"),
        str(tmp_path / "sub" / "b.fidl"),
    ]


NOFILE_CHILD = """
    import json, os, resource, sys
    import quellmoor

    def open_fds():
        return len(os.listdir("/proc/self/fd"))

    resource.setrlimit(resource.RLIMIT_NOFILE, (48, 48))
    before = open_fds()
    outcome = {}
    for _ in range(3):
        try:
            quellmoor.load_fidl_project(sys.argv[1])
            outcome["result"] = "loaded"
        except ValueError as e:
            outcome["result"] = "ValueError"
            outcome["message"] = str(e)
    outcome["leaked_fds"] = open_fds() - before
    print("RESULT " + json.dumps(outcome), flush=True)
"""


def test_tree_deeper_than_the_open_file_limit(tmp_path):
    deep = tmp_path
    for _ in range(80):
        deep = deep / "d"
    deep.mkdir(parents=True)
    (deep / "x.fidl").write_text("package a\n")
    outcome, _ = run_child(NOFILE_CHILD, tmp_path)
    assert outcome == {
        "result": "ValueError",
        "message": "Too many open files (os error 24)",
        "leaked_fds": 0,
    }


# --- threads ---------------------------------------------------------------------------------------

THREAD_TEXT = """package threads.demo
import model "common.fidl"
import threads.types.* from "types.fidl"
<** @description: shared by every thread **>
interface Demo {
    version { major 1 minor 2 }
    attribute UInt8[] level
    method add { in { Int32 a
                      Int32 b } out { Int64 sum } }
    typedef Level is UInt8[]
    struct Point { Int32 x
                   Int32 y }
    enumeration Colour { RED = 1, GREEN = 0x10, BLUE }
}
typeCollection Shared { struct Pair { UInt8 a
                                      UInt8 b } }
"""


def describe(value):
    """Everything readable from a value, as plain data."""
    if isinstance(value, list):
        return [describe(v) for v in value]
    if not isinstance(value, FIDL_CLASSES):
        return str(value) if isinstance(value, pathlib.PurePath) else value
    fields = {n: describe(getattr(value, n)) for n in dir(type(value)) if not n.startswith("_")
              and not callable(getattr(value, n))}
    fields["__str__"] = str(value)
    return fields


def test_eight_threads_read_the_same_files(tmp_path):
    for name in ("one.fidl", "two.fidl"):
        (tmp_path / name).write_text(THREAD_TEXT)
    path = str(tmp_path / "one.fidl")
    shared = quellmoor.FidlFile(path)
    expected = (describe(shared), describe(quellmoor.FidlFile.new_from_string(THREAD_TEXT)),
                sorted(str(f) for f in quellmoor.load_fidl_project(str(tmp_path))))
    start = threading.Barrier(8)
    results, errors = [], []

    def work():
        try:
            start.wait()
            for _ in range(25):
                results.append((
                    describe(quellmoor.FidlFile(path)),
                    describe(quellmoor.FidlFile.new_from_string(THREAD_TEXT)),
                    sorted(str(f) for f in quellmoor.load_fidl_project(str(tmp_path))),
                ))
                assert describe(shared) == expected[0]
        except BaseException as e:  # reported below, with the thread's own failure
            errors.append(e)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        workers = [threading.Thread(target=work) for _ in range(8)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()
    finally:
        sys.setswitchinterval(interval)
    assert errors == []
    assert len(results) == 8 * 25
    assert all(r == expected for r in results)
