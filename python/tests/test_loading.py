"""The three loading roads: arguments, reading, parsing, the directory search and the corpus."""

import os
import pathlib
import sys

import pytest

from quellmoor import FidlFile, load_fidl_project

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))
import pin_corpus  # noqa: E402

GOOD = "package org.example\n\ninterface I {\n}\n"
FAIL_LINE = "Failed with : (false, 0)\n"


@pytest.mark.parametrize(
    "call, args, kwargs, message",
    [
        (FidlFile, (), {}, "FidlFile.__new__() missing 1 required positional argument: 'file_path'"),
        (FidlFile, ("a", "b"), {}, "FidlFile.__new__() takes 1 positional arguments but 2 were given"),
        (FidlFile, ("a",), {"file_path": "b"}, "FidlFile.__new__() got multiple values for argument 'file_path'"),
        (FidlFile, (), {"path": "a"}, "FidlFile.__new__() got an unexpected keyword argument 'path'"),
        (FidlFile, (42,), {}, "argument 'file_path': 'int' object cannot be converted to 'str'"),
        (FidlFile.new_from_string, (), {},
         "FidlFile.new_from_string() missing 1 required positional argument: 'file_string'"),
        (FidlFile.new_from_string, ("a", "b", "c"), {},
         "FidlFile.new_from_string() takes 1 positional arguments but 3 were given"),
        (FidlFile.new_from_string, (), {"file_string": "a", "x": 1},
         "FidlFile.new_from_string() got an unexpected keyword argument 'x'"),
        (FidlFile.new_from_string, (b"package a",), {},
         "argument 'file_string': 'bytes' object cannot be converted to 'str'"),
        (load_fidl_project, (), {}, "load_fidl_project() missing 1 required positional argument: 'dir'"),
        (load_fidl_project, (".",), {"dir": "."}, "load_fidl_project() got multiple values for argument 'dir'"),
        (load_fidl_project, (b"dir",), {}, "argument 'dir': 'bytes' object cannot be converted to 'str'"),
    ],
)
def test_argument_errors(call, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        call(*args, **kwargs)
    assert str(info.value) == message


def test_unsuitable_directory_object_keeps_the_interpreters_text():
    with pytest.raises(TypeError) as info:
        load_fidl_project(3)
    assert str(info.value).startswith("argument 'dir': ") and "int" in str(info.value)


def test_fspath_errors():
    class Broken:
        def __fspath__(self):
            raise KeyError("no path")

    class Refused:
        def __fspath__(self):
            try:
                raise KeyError("inner")
            except KeyError as e:
                raise TypeError("not today") from e

    with pytest.raises(KeyError):
        load_fidl_project(Broken())
    with pytest.raises(TypeError) as info:
        load_fidl_project(Refused())
    assert str(info.value) == "argument 'dir': not today"
    assert type(info.value.__cause__) is KeyError


def test_str_subclass_is_accepted_and_lone_surrogate_is_refused(tmp_path):
    class Text(str):
        pass

    assert FidlFile.new_from_string(Text("package a")).package.path == ["a"]
    with pytest.raises(UnicodeEncodeError):
        FidlFile("\ud800")
    with pytest.raises(UnicodeEncodeError):
        FidlFile.new_from_string("package a // \ud800")


@pytest.fixture
def invalid_utf8(tmp_path):
    path = tmp_path / "bad.fidl"
    path.write_bytes(b"package a // \xff\n")
    return str(path)


def test_read_errors(tmp_path, invalid_utf8):
    cases = [
        (str(tmp_path / "missing.fidl"),
         'Could not read file: Os { code: 2, kind: NotFound, message: "No such file or directory" }'),
        (str(tmp_path), 'Could not read file: Os { code: 21, kind: IsADirectory, message: "Is a directory" }'),
        (str(tmp_path / "a\0b.fidl"),
         'Could not read file: Error { kind: InvalidInput, message: "file name contained an unexpected NUL byte" }'),
        (invalid_utf8, 'Could not read file: Error { kind: InvalidData, message: "stream did not contain valid UTF-8" }'),
    ]
    for path, message in cases:
        with pytest.raises(ValueError) as info:
            FidlFile(path)
        assert str(info.value) == message, path


@pytest.mark.parametrize("content", [b"", b"\xef\xbb\xbfpackage a\n", b"interface I {}\n"])
def test_file_that_does_not_parse(tmp_path, capfd, content):
    path = tmp_path / "it's.fidl"
    path.write_bytes(content)
    with pytest.raises(ValueError) as info:
        FidlFile(str(path))
    assert str(info.value) == 'Could not parse file: "' + str(path).replace("'", "\\'") + '"'
    assert capfd.readouterr().out == FAIL_LINE


def test_string_that_does_not_parse(capfd):
    with pytest.raises(ValueError) as info:
        FidlFile.new_from_string("it's \"x\"\n")
    assert str(info.value) == 'Could not parse source string: "it\'s \\"x\\"\\n"'
    assert capfd.readouterr().out == FAIL_LINE


def test_model_errors_become_value_errors():
    with pytest.raises(ValueError) as info:
        FidlFile.new_from_string("package a\ninterface I {\n  struct S {\n    UInt8 x\n    UInt8 x\n  }\n}\n")
    assert str(info.value) == "The Field: 'x' already exists!"


def test_file_path_is_the_text_given(tmp_path, monkeypatch):
    (tmp_path / "a.fidl").write_text(GOOD)
    monkeypatch.chdir(tmp_path)
    for given in ["a.fidl", "./a.fidl", str(tmp_path / "a.fidl")]:
        loaded = FidlFile(given)
        assert loaded.file_path == given
        assert loaded.interfaces[0].name == "I"
    assert FidlFile(file_path="a.fidl").file_path == "a.fidl"


def test_text_is_used_as_read(tmp_path):
    path = tmp_path / "crlf.fidl"
    path.write_bytes(b"package a\r\n<** @d: x\r\n**>\r\ninterface I {\r\n}\r\n")
    assert FidlFile(str(path)).interfaces[0].annotations[0].contents == " x\r\n"


def listing_order(directory):
    """Depth first, each directory in the order the operating system lists it."""
    found = []
    with os.scandir(directory) as entries:
        for entry in entries:
            path = directory + "/" + entry.name
            if entry.is_dir():
                found += listing_order(path)
            elif entry.name.endswith(".fidl") and entry.name != ".fidl":
                found.append(path)
    return found


def test_project_order_and_paths(tmp_path):
    for name in ["b.fidl", "a.fidl", "sub/c.fidl", "sub/deeper/d.fidl", "z.fidl", "notes.txt", "e.FIDL"]:
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(GOOD if name.endswith(".fidl") else "x")
    loaded = load_fidl_project(str(tmp_path))
    assert type(loaded) is list and all(type(f) is FidlFile for f in loaded)
    assert [f.file_path for f in loaded] == listing_order(str(tmp_path))
    assert len(loaded) == 5
    assert [f.file_path for f in load_fidl_project(tmp_path)] == [f.file_path for f in loaded]


def test_project_of_missing_path_or_file_is_empty(tmp_path):
    (tmp_path / "a.fidl").write_text(GOOD)
    assert load_fidl_project(str(tmp_path / "missing")) == []
    assert load_fidl_project(str(tmp_path / "a.fidl")) == []


def test_project_stops_at_the_first_bad_file(tmp_path, capfd):
    for name in ["one.fidl", "two.fidl", "three.fidl"]:
        (tmp_path / name).write_text("not franca\n")
    first = listing_order(str(tmp_path))[0]
    with pytest.raises(ValueError) as info:
        load_fidl_project(str(tmp_path))
    assert str(info.value) == f'Could not parse file: "{first}"'
    # Only the first file was parsed.
    assert capfd.readouterr().out == FAIL_LINE


@pytest.mark.parametrize("given, files", [
    # One name is the other's lossy text; each file is still read through its own name.
    (b"", {b"a\xff.fidl": b"one", "a\ufffd.fidl".encode(): b"two"}),
    (b"", {b"bad\xffdir/ok.fidl": b"one"}),
    # The project directory's own name is no UTF-8 either.
    (b"proj\xff", {b"proj\xff/a.fidl": b"one", b"proj\xff/sub\xfe/b.fidl": b"two"}),
], ids=["two_names_one_text", "directory_entry", "project_directory"])
def test_project_names_that_are_not_utf8(tmp_path, given, files):
    root = os.fsencode(tmp_path)
    for name, package in files.items():
        path = root + b"/" + name
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(b"package " + package + b"\n")
    directory = os.fsdecode(root + b"/" + given if given else root)
    loaded = load_fidl_project(directory)
    # file_path is the path's text with U+FFFD for each bad sequence; the package says which
    # file was read.
    expected = [os.fsencode(p) for p in listing_order(directory)]
    assert [(f.file_path, f.package.path) for f in loaded] == [
        (p.decode("utf-8", "replace"), [files[p[len(root) + 1:]].decode()]) for p in expected
    ]
    assert len(loaded) == len(files)


def test_real_corpus_gives_the_pinned_outcomes(capfd):
    directory, pinned = pin_corpus.read_table()
    if not directory.is_dir():
        # CI lays the corpus beside the project: missing there, it would let every change pass.
        if os.environ.get("CI"):
            pytest.fail(f"no corpus at {directory} (CI is set)")
        pytest.skip(f"no corpus at {directory}")
    changed = pin_corpus.differences(pinned, pin_corpus.outcomes(directory))
    capfd.readouterr()
    hint = "(a change meant to happen: python tools/pin_corpus.py --write)"
    assert not changed, "\n".join(changed + [hint])
