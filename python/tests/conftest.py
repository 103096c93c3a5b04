"""Shared fixtures: one small text that gives every attribute a value worth checking, its
instances by class, a fresh interpreter for what must run before or beside the first import, and
child interpreters for cases that could crash or hang, each reporting one result."""

import json
import os
import resource
import subprocess
import sys
import textwrap

import pytest

import quellmoor

SAMPLE = """\
package org.example

import org.example.types.* from "types/it's.fidl"
import model ""

<** @description: The player **>
interface Player {
    version { major 4294967295 minor 0 }

    <** @unit: percent **>
    attribute UInt8[] volume

    struct Point {
        <** @unit: mm **>
        Int32[] x
        Int32 y
    }

    typedef Ids is UInt32[]

    <** @description: Starts. **>
    method play {
        in { UInt8 speed }
        out { Boolean ok }
    }

    enumeration State {
        <** @note: first **>
        IDLE = 0x1F
        BIG = 18446744073709551615
        NONE
    }
}

<** @description: Shared types **>
typeCollection Types {
    typedef Name is String
    struct Empty {
    }
    enumeration Kind {
        A = 0
    }
}
"""


@pytest.fixture(scope="session")
def sample():
    return quellmoor.FidlFile.new_from_string(SAMPLE)


@pytest.fixture(scope="session")
def instances(sample):
    interface = sample.interfaces[0]
    collection = sample.type_collections[0]
    structure = interface.structures[0]
    return {
        "FidlFile": sample,
        "FidlTypeCollection": collection,
        "FidlInterface": interface,
        "FidlVersion": interface.version,
        "FidlAnnotation": interface.annotations[0],
        "FidlAttribute": interface.attributes[0],
        "FidlStructure": structure,
        "FidlVariableDeclaration": structure.contents[0],
        "FidlTypeDef": interface.typedefs[0],
        "FidlMethod": interface.methods[0],
        "FidlEnumeration": interface.enumerations[0],
        "FidlEnumValue": interface.enumerations[0].values[0],
        "FidlImportModel": sample.import_models[0],
        "FidlImportNamespace": sample.namespaces[0],
        "FidlPackage": sample.package,
    }


@pytest.fixture
def run_python():
    """Runs code in a new interpreter and returns what it printed."""

    def run(code):
        proc = subprocess.run(
            [sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=120
        )
        assert proc.returncode == 0, proc.stderr
        return proc.stdout

    return run


def child_result(*outputs):
    """The value of the line "RESULT <json>" that a child wrote to one of its outputs (bytes)."""
    for output in outputs:
        for line in output.decode(errors="replace").splitlines():
            if line.startswith("RESULT "):
                return json.loads(line[len("RESULT "):])
    raise AssertionError(f"the child printed no result:\n{b''.join(outputs)[-2000:]!r}")


def run_child(code, *args, cwd=None, timeout=900, stack_limit=None):
    """Runs code in a new interpreter, so that a crash fails one test instead of ending the run.
    The child ends with one line "RESULT <json>" on either output; returns that value and what
    the child wrote to standard output. stack_limit: the stack's resource limit in bytes that the
    child starts with (as `ulimit -s` would set it)."""

    def limit_stack():
        hard = resource.getrlimit(resource.RLIMIT_STACK)[1]
        resource.setrlimit(resource.RLIMIT_STACK, (stack_limit, hard))

    proc = subprocess.run([sys.executable, "-c", textwrap.dedent(code), *map(str, args)],
                          capture_output=True, cwd=cwd, timeout=timeout,
                          preexec_fn=None if stack_limit is None else limit_stack)
    assert proc.returncode == 0, (
        f"child ended with {proc.returncode}\n{proc.stderr.decode(errors='replace')[-4000:]}"
    )
    return child_result(proc.stdout, proc.stderr), proc.stdout.decode(errors="replace")


def make_deep_tree(root, levels, name):
    """root/name/name/.../name/deep.fidl, made relative to each level's descriptor, as no path
    could reach it; the path of the file."""
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for _ in range(levels):
            os.mkdir(name, dir_fd=fd)
            inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = inner
        made = os.open("deep.fidl", os.O_WRONLY | os.O_CREAT, dir_fd=fd)
        os.write(made, b"package deep\n")
        os.close(made)
    finally:
        os.close(fd)
    return os.path.join(str(root), *[name] * levels, "deep.fidl")
