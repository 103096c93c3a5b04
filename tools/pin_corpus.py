#!/usr/bin/env python3
"""Pins what each file of the real corpus gives when it is loaded: tools/data/corpus-outcomes.txt.

The table holds one line per .fidl file: its path below the corpus, a tab, and its outcome, which is
"loads" with a digest of its str(), the parse failure line, or the first line of the error message.
Its "corpus" line says where the corpus is, relative to the project root: the Python tests, which
compare every outcome, and the C++ tests, which compare the parse outcome, both read it from there.

    python tools/pin_corpus.py          # exit 1, naming each file, when an outcome differs
    python tools/pin_corpus.py --write  # rewrite the table: only for a change meant to happen

Run it with the interpreter the module is installed in (build/venv/bin/python after
tools/run_tests.sh).
"""

import argparse
import hashlib
import os
import pathlib
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
TABLE = ROOT / "tools" / "data" / "corpus-outcomes.txt"
HEADER = """\
# What each file of the real corpus gives when it is loaded: "loads" and a digest of its str(), the
# parse failure line, or the first line of the error message. The corpus line is relative to the
# project root. Written by `python tools/pin_corpus.py --write`: change it only on purpose.
"""


def read_table(path=TABLE):
    """The corpus directory and the pinned outcome of each file, by path below it."""
    directory, pinned = None, {}
    for line in path.read_text(encoding="utf-8").splitlines():
        if not line or line.startswith("#"):
            continue
        if line.startswith("corpus "):
            directory = ROOT / line[len("corpus "):]
        else:
            name, outcome = line.split("\t", 1)
            pinned[name] = outcome
    return directory, pinned


def corpus_files(directory):
    files = (p for p in directory.rglob("*.fidl") if p.is_file())
    return sorted(p.relative_to(directory).as_posix() for p in files)


def digest(text):
    return hashlib.sha256(text.encode("utf-8")).hexdigest()[:16]


def outcome(name):
    """Loads one file, given by its path relative to the current directory, so that neither its
    str() nor its messages depend on where the corpus is."""
    import quellmoor

    sys.stdout.flush()
    with tempfile.TemporaryFile() as capture:
        saved = os.dup(1)
        os.dup2(capture.fileno(), 1)  # the parser writes its failure line there, past sys.stdout
        try:
            loaded = quellmoor.FidlFile(name)
            result = "loads " + digest(str(loaded))
        except ValueError as e:
            result = str(e).split("\n", 1)[0]
        finally:
            os.dup2(saved, 1)
            os.close(saved)
        capture.seek(0)
        printed = capture.read().decode("utf-8", errors="replace")
    return printed.rstrip("\n") if printed else result


def outcomes(directory):
    here = os.getcwd()
    os.chdir(directory)
    try:
        return {name: outcome(name) for name in corpus_files(directory)}
    finally:
        os.chdir(here)


def differences(pinned, found):
    """One line per file whose outcome is not the pinned one."""
    lines = []
    for name in sorted(set(pinned) | set(found)):
        want, got = pinned.get(name, "(not in the table)"), found.get(name, "(not in the corpus)")
        if want != got:
            lines.append(f"{name}: pinned {want!r}, now {got!r}")
    return lines


def write_table(directory, found, path=TABLE):
    corpus = os.path.relpath(directory, ROOT)
    rows = "".join(f"{name}\t{found[name]}\n" for name in sorted(found))
    path.write_text(HEADER + f"corpus {corpus}\n" + rows, encoding="utf-8")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", 1)[0])
    parser.add_argument("--write", action="store_true", help="rewrite the table from the corpus")
    args = parser.parse_args()
    directory, pinned = read_table()
    if directory is None or not directory.is_dir():
        sys.exit(f"no corpus at {directory}")
    found = outcomes(directory)
    if args.write:
        write_table(directory, found)
        changed = len(differences(pinned, found))
        print(f"{TABLE.relative_to(ROOT)}: {len(found)} files, {changed} changed")
        return
    changed = differences(pinned, found)
    for line in changed:
        print(line)
    sys.exit(1 if changed else 0)


if __name__ == "__main__":
    main()
