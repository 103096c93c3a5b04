"""Run by test_memory_errors.py in a child interpreter: makes the interpreter's allocations fail
at each point of a call in turn and prints a JSON report of what each call did.

    python nomemory_child.py '{"group": "FidlInterface", "text": "...", "dir": "..."}'

Each call is swept twice. First every allocation from the N-th on fails, for N = 0, 1, 2, ...
until the call returns without a failed allocation (a probe allocated right after it still
succeeds). Then only the N-th allocation fails, for every N below that count (or below the
config's "points"; "calls" picks calls of the group by label), so the roads that recover after
one failure run as well. Each outcome must be MemoryError or exactly what the call gives with no
failure injected (when only one allocation fails, also what this interpreter itself raises in
that case, learnt first from builtins: interpreter_losses), and the object the call read must
render as before.
"""

import json
import os
import pathlib
import sys

import _testcapi

import quellmoor

CLASS_NAMES = [name for name in quellmoor.__all__ if isinstance(getattr(quellmoor, name), type)]
# No call of the fixture comes near this; reaching it means the sweep would never end.
MAX_POINTS = 200_000


def render(value):
    """The outcome as plain data, compared in full against the clean run's."""
    if isinstance(value, list):
        return ["list", [render(item) for item in value]]
    if isinstance(value, BaseException):
        return ["raises", type(value).__name__, str(value), render_cause(value)]
    if type(value).__name__ in CLASS_NAMES and type(value) is getattr(quellmoor, type(value).__name__):
        return [type(value).__name__, str(value)]
    return [type(value).__name__, repr(value)]


def render_cause(error):
    cause = error.__cause__
    return None if cause is None else [type(cause).__name__, str(cause)]


def attempt(call, start, stop):
    """The call's outcome with allocations from `start` (to `stop`, 0: for good) failing, and
    whether an allocation right after it still failed."""
    try:
        _testcapi.set_nomemory(start, stop)
        try:
            try:
                outcome = call()
            except BaseException as error:  # noqa: B036 - every outcome is judged
                outcome = error
            try:
                bytearray(16)
                injected = False
            except MemoryError:
                injected = True
        finally:
            _testcapi.remove_mem_hooks()
    except MemoryError as error:
        # Raised while the outcome was taken, past the call.
        outcome, injected = error, True
    # The traceback holds this frame, which holds the error: a cycle that would keep each
    # MemoryError alive until a collection, and the interpreter has only a few spare ones to raise
    # when it can allocate none.
    error = outcome
    while isinstance(error, BaseException):
        error.__traceback__ = None
        error = error.__context__
    return outcome, injected


def instances(text, path):
    from_string = quellmoor.FidlFile.new_from_string(text)
    interface = from_string.interfaces[0]
    structure = interface.structures[0]
    return {
        "FidlFile": [from_string, quellmoor.FidlFile(path)],
        "FidlTypeCollection": [from_string.type_collections[0]],
        "FidlInterface": [interface],
        "FidlVersion": [interface.version],
        "FidlAnnotation": [interface.annotations[0]],
        "FidlAttribute": [interface.attributes[0]],
        "FidlStructure": [structure, from_string.type_collections[0].structures[0]],
        "FidlVariableDeclaration": [structure.contents[0]],
        "FidlTypeDef": [interface.typedefs[0]],
        "FidlMethod": [interface.methods[0]],
        "FidlEnumeration": [interface.enumerations[0]],
        "FidlEnumValue": interface.enumerations[0].values,
        "FidlImportModel": [from_string.import_models[0]],
        "FidlImportNamespace": [from_string.namespaces[0]],
        "FidlPackage": [from_string.package],
    }


def calls_of(config):
    """(label, call, object the call reads or None) for the group to sweep."""
    text, folder = config["text"], pathlib.Path(config["dir"])
    path = str(folder / "sample.fidl")
    if config["group"] == "entry":
        missing = str(folder / "missing.fidl")
        return [
            ("FidlFile(path)", lambda: quellmoor.FidlFile(path), None),
            ("FidlFile(file_path=path)", lambda: quellmoor.FidlFile(file_path=path), None),
            ("FidlFile.new_from_string", lambda: quellmoor.FidlFile.new_from_string(text), None),
            ("load_fidl_project(str)", lambda: quellmoor.load_fidl_project(str(folder)), None),
            ("load_fidl_project(Path)", lambda: quellmoor.load_fidl_project(folder), None),
            ("_respond_42", quellmoor._respond_42, None),
            # The error roads: the same exception and message, or MemoryError.
            ("FidlFile(missing)", lambda: quellmoor.FidlFile(missing), None),
            ("FidlFile(5)", lambda: quellmoor.FidlFile(5), None),
            ("FidlFile()", lambda: quellmoor.FidlFile(), None),
            ("new_from_string(unparsable)", lambda: quellmoor.FidlFile.new_from_string("package"),
             None),
            ("load_fidl_project(missing)", lambda: quellmoor.load_fidl_project(missing), None),
            ("load_fidl_project(5)", lambda: quellmoor.load_fidl_project(5), None),
            ("FidlPackage()", lambda: quellmoor.FidlPackage(), None),
        ]
    calls = []
    for number, obj in enumerate(instances(text, path)[config["group"]]):
        for name, descriptor in vars(type(obj)).items():
            if type(descriptor).__name__ == "getset_descriptor":
                calls.append((f"{config['group']}#{number}.{name}",
                              lambda obj=obj, name=name: getattr(obj, name), obj))
        calls.append((f"str({config['group']}#{number})", lambda obj=obj: str(obj), obj))
    return calls


def interpreter_losses(folder):
    """What the interpreter itself makes of an error it raises while one allocation fails, learnt
    from builtins that raise errors of the kinds the module's calls raise, since it differs between
    versions: some raise SystemError "error return without exception set" when the exception is
    lost, some raise the error's type with an empty message when its message cannot be made, and
    PyOS_FSPath turns a failed look-up of __fspath__ into a TypeError. Returns the outcomes any
    call may give in place of its own, the types whose message may be empty, and the TypeErrors
    that PyOS_FSPath may raise for the path argument of load_fidl_project. (The module's own slots
    say "attempted to fetch exception but none was set" when they would return null with nothing
    pending: that is the module's own outcome, learnt from no builtin, so it stays a finding.)"""
    losses = {"any": [], "empty_message": [], "fspath": []}
    probes = [("any", lambda: divmod(1)), ("any", lambda: len(5)),
              ("fspath", lambda: os.fspath(5)), ("fspath", lambda: os.fspath(folder))]
    for kind, probe in probes:
        clean = render(outcome_of(probe))
        for n in range(allocations_of(probe) or 0):
            got = render(attempt(probe, n, n + 1)[0])
            if got == clean or got[:2] == ["raises", "MemoryError"]:
                continue
            if kind == "fspath" and got[:2] == ["raises", "TypeError"]:
                found, into = got[2], "fspath"
            elif got == ["raises", clean[1], "", None] and clean[0] == "raises":
                found, into = clean[1], "empty_message"
            else:
                found, into = got, "any"
            if found not in losses[into]:
                losses[into].append(found)
    return losses


def allocations_of(call, judge=None):
    """How many allocations the call makes: fails every allocation from the N-th on, for N = 0,
    1, ... until the call makes none past N, and returns that N (None past MAX_POINTS); judge, when
    given, sees the outcome of each of those runs."""
    for n in range(MAX_POINTS + 1):
        outcome, injected = attempt(call, n, 0)
        if judge is not None:
            judge("from", n, outcome)
        if not injected:
            return n
    return None


def lost_by_interpreter(label, got, expected, losses):
    """Whether got is what the interpreter itself gives for the call's outcome, expected, when one
    allocation fails (interpreter_losses)."""
    if got in losses["any"]:
        return True
    if (expected[0] == "raises" and expected[1] in losses["empty_message"]
            and got == ["raises", expected[1], "", None]):
        return True
    # The module names the argument in front of what PyOS_FSPath raised.
    return label.startswith("load_fidl_project(") and got in [
        ["raises", "TypeError", f"argument 'dir': {message}", None] for message in losses["fspath"]]


def outcome_of(call):
    try:
        return call()
    except Exception as error:  # noqa: BLE001 - the error roads are swept too
        return error


def sweep(label, call, reads, config, report):
    expected = render(outcome_of(call))
    expected_reads = None if reads is None else str(reads)
    report["calls"] += 1

    def judge(mode, n, outcome):
        report["runs"] += 1
        got = render(outcome)
        if isinstance(outcome, MemoryError):
            report["memory_errors"] += 1
        elif mode == "only" and lost_by_interpreter(label, got, expected, config["losses"]):
            report["lost_by_interpreter"] += 1
        elif got != expected:
            report["findings"].append({"call": label, "mode": mode, "n": n, "got": got,
                                       "expected": expected})
        if reads is not None and str(reads) != expected_reads:
            report["findings"].append({"call": label, "mode": mode, "n": n,
                                       "got": "the object read renders differently"})

    points = config.get("points")
    if points is None:
        points = count_points(label, call, judge, report)
    # Downwards, so that the first runs fail late in the call, deep inside the values it copies.
    for n in reversed(range(points)):
        judge("only", n, attempt(call, n, n + 1)[0])
    report["points"] += points
    # Once the hooks are gone the call gives its normal result again.
    if render(outcome_of(call)) != expected:
        report["findings"].append({"call": label, "got": "changed after the sweep"})


def count_points(label, call, judge, report):
    """The call's allocations (allocations_of), each run of the count judged."""
    points = allocations_of(call, judge)
    if points is None:
        report["findings"].append({"call": label, "got": "no run without failures"})
        return 0
    return points


def main():
    config = json.loads(sys.argv[1])
    config["losses"] = interpreter_losses(pathlib.Path(config["dir"]))
    report = {"losses": config["losses"], "calls": 0, "points": 0, "runs": 0, "memory_errors": 0,
              "lost_by_interpreter": 0, "findings": []}
    for label, call, reads in calls_of(config):
        if "calls" in config and label not in config["calls"]:
            continue
        sweep(label, call, reads, config, report)
    # The last line: the parser writes its diagnostic line for the unparsable text before it.
    print(json.dumps(report))


if __name__ == "__main__":
    main()
