#!/usr/bin/env python3
"""Throughput, memory and scaling of quellmoor, side by side with pyfranca.

    python3 bench/bench.py [DIR ...]            # full run, a few minutes
    python3 bench/bench.py --smoke              # seconds; what the smoke test runs

Generates its inputs (bench/gen_fidl.py) into bench/out/data unless they are there already,
measures, prints a table and writes the figures to bench/out/results.json. Each DIR given
(for example ../shared/corpus/real) is measured on the files in it that each library accepts.
MB means 10^6 bytes; every time is the median of several runs on one pinned core.
"""

from __future__ import annotations

import argparse
import contextlib
import gc
import json
import operator
import os
import platform
import statistics
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import gen_fidl  # noqa: E402

import quellmoor  # noqa: E402

try:
    from pyfranca import franca_parser as _pyfranca_parser
except ImportError:  # the peer is optional
    _pyfranca_parser = None

MB = 1e6
SMOKE_SIZES = {"2k": 2_000, "20k": 20_000}
SMOKE_PROJECT_FILES = 12
# How the generated inputs were made; a change regenerates them.
DATA_STAMP = "gen_fidl v1 seed 1"

# Every getter of every class: (name, class of what it holds when that is one of the fifteen,
# whether it holds a list of them).
SCHEMA = {
    "FidlFile": (("file_path", None, False), ("package", "FidlPackage", False),
                 ("namespaces", "FidlImportNamespace", True),
                 ("import_models", "FidlImportModel", True),
                 ("interfaces", "FidlInterface", True),
                 ("type_collections", "FidlTypeCollection", True)),
    "FidlTypeCollection": (("annotations", "FidlAnnotation", True), ("name", None, False),
                           ("version", "FidlVersion", False), ("typedefs", "FidlTypeDef", True),
                           ("structures", "FidlStructure", True),
                           ("enumerations", "FidlEnumeration", True)),
    "FidlInterface": (("annotations", "FidlAnnotation", True), ("name", None, False),
                      ("version", "FidlVersion", False), ("attributes", "FidlAttribute", True),
                      ("structures", "FidlStructure", True), ("typedefs", "FidlTypeDef", True),
                      ("methods", "FidlMethod", True), ("enumerations", "FidlEnumeration", True)),
    "FidlVersion": (("major", None, False), ("minor", None, False)),
    "FidlAnnotation": (("name", None, False), ("contents", None, False)),
    "FidlAttribute": (("annotations", "FidlAnnotation", True), ("name", None, False),
                      ("type_name", None, False)),
    "FidlStructure": (("annotations", "FidlAnnotation", True), ("name", None, False),
                      ("contents", "FidlVariableDeclaration", True)),
    "FidlVariableDeclaration": (("annotations", "FidlAnnotation", True), ("name", None, False),
                                ("type_name", None, False), ("is_array", None, False)),
    "FidlTypeDef": (("annotations", "FidlAnnotation", True), ("name", None, False),
                    ("type_name", None, False), ("is_array", None, False)),
    "FidlMethod": (("annotations", "FidlAnnotation", True), ("name", None, False),
                   ("input_parameters", "FidlVariableDeclaration", True),
                   ("output_parameters", "FidlVariableDeclaration", True)),
    "FidlEnumeration": (("annotations", "FidlAnnotation", True), ("name", None, False),
                        ("values", "FidlEnumValue", True)),
    "FidlEnumValue": (("annotations", "FidlAnnotation", True), ("name", None, False),
                      ("value", None, False)),
    "FidlImportModel": (("file_path", None, False),),
    "FidlImportNamespace": (("from_", None, False), ("imports", None, False),
                            ("wildcard", None, False)),
    "FidlPackage": (("path", None, False),),
}


def _plan():
    """Per class: one getter that reads all its attributes at once, and where the nested
    objects are, so that the walk spends its time in the getters rather than in dispatch."""
    plan = {}
    for name, fields in SCHEMA.items():
        getter = operator.attrgetter(*(f[0] for f in fields))
        if len(fields) == 1:
            getter = (lambda g: lambda obj: (g(obj),))(getter)
        nested = tuple((i, many) for i, (_, cls, many) in enumerate(fields) if cls)
        plan[getattr(quellmoor, name)] = (getter, nested)
    return plan


PLAN = _plan()


def traverse(obj) -> int:
    """Reads every attribute of every object below obj once; returns the number of objects."""
    getter, nested = PLAN[type(obj)]
    values = getter(obj)
    count = 1
    for i, many in nested:
        value = values[i]
        if many:
            for item in value:
                count += traverse(item)
        elif value is not None:
            count += traverse(value)
    return count


def full_traversal(fidl_file) -> int:
    count = traverse(fidl_file)
    str(fidl_file)
    return count


def median_time(fn, runs: int, min_sample: float = 0.05) -> float:
    """Median seconds per call of fn; small calls are repeated within one sample."""
    gc.collect()
    start = time.perf_counter()
    fn()
    first = time.perf_counter() - start
    reps = max(1, int(min_sample / first)) if first > 0 else 1
    samples = []
    for _ in range(runs):
        gc.collect()
        start = time.perf_counter()
        for _ in range(reps):
            fn()
        samples.append((time.perf_counter() - start) / reps)
    return statistics.median(samples)


@contextlib.contextmanager
def quiet_stdout():
    """Silences file descriptor 1, where the parser writes its line for a text it rejects."""
    sys.stdout.flush()
    saved = os.dup(1)
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, 1)
    try:
        yield
    finally:
        sys.stdout.flush()
        os.dup2(saved, 1)
        os.close(saved)
        os.close(devnull)


class Peer:
    """pyfranca's parser, made once; a rejected text gets a fresh one."""

    def __init__(self):
        self.parser = _pyfranca_parser.Parser()

    def parse(self, text: str):
        return self.parser.parse(text)

    def accepts(self, text: str) -> bool:
        try:
            self.parser.parse(text)
            return True
        except Exception:  # pyfranca raises several kinds
            self.parser = _pyfranca_parser.Parser()
            return False


def rate(nbytes: int, seconds: float) -> float:
    return nbytes / seconds / MB if seconds > 0 else float("inf")


def ensure_data(data: Path, sizes: dict, project_files: int) -> dict:
    stamp = data / "STAMP"
    want = f"{DATA_STAMP} sizes {sorted(sizes.items())} project {project_files}"
    if not stamp.exists() or stamp.read_text() != want:
        gen_fidl.write_standard(data, sizes, project_files, seed=1)
        stamp.write_text(want)
    made = {name: data / f"gen_{name}.fidl" for name in sizes}
    made["project"] = data / "project"
    return made


def runs_for(nbytes: int, smoke: bool) -> int:
    if smoke:
        return 1
    return 5 if nbytes >= 1_000_000 else 9


def bench_file(path: Path, peer: Peer | None, smoke: bool) -> dict:
    data = path.read_bytes()
    text = data.decode("utf-8")
    n = len(data)
    runs = runs_for(n, smoke)
    row = {"file": str(path), "bytes": n}
    t = median_time(lambda: quellmoor.FidlFile.new_from_string(text), runs)
    row["new_from_string"] = {"seconds": t, "mb_s": rate(n, t), "ns_per_byte": t / n * 1e9}
    t = median_time(lambda: quellmoor.FidlFile(str(path)), runs)
    row["from_path"] = {"seconds": t, "mb_s": rate(n, t)}
    loaded = quellmoor.FidlFile(str(path))
    row["objects"] = full_traversal(loaded)
    t = median_time(lambda: full_traversal(loaded), runs)
    row["traversal"] = {"seconds": t, "mb_s": rate(n, t)}
    t = median_time(lambda: full_traversal(quellmoor.FidlFile(str(path))), runs)
    row["load_traverse"] = {"seconds": t, "mb_s": rate(n, t)}
    if peer is not None:
        peer_runs = 1 if n >= 10_000_000 or smoke else 3
        t = median_time(lambda: peer.parse(text), peer_runs, min_sample=0.2)
        row["pyfranca"] = {"seconds": t, "mb_s": rate(n, t)}
        row["ratio_parse"] = t / row["new_from_string"]["seconds"]
        row["ratio_load_traverse"] = t / row["load_traverse"]["seconds"]
    return row


def fidl_files(root: Path) -> list:
    found = []
    for dirpath, dirnames, filenames in os.walk(root, followlinks=True):
        dirnames.sort()
        for name in sorted(filenames):
            stem, dot, ext = name.rpartition(".")
            if dot and stem and ext == "fidl":
                found.append(Path(dirpath) / name)
    return found


def bench_project(root: Path, peer: Peer | None, smoke: bool) -> dict:
    files = fidl_files(root)
    n = sum(p.stat().st_size for p in files)
    runs = 1 if smoke else 5
    row = {"dir": str(root), "files": len(files), "bytes": n}
    t = median_time(lambda: quellmoor.load_fidl_project(str(root)), runs)
    row["load_fidl_project"] = {"seconds": t, "mb_s": rate(n, t), "ms_per_file": t / len(files) * 1e3}
    t = median_time(lambda: [full_traversal(f) for f in quellmoor.load_fidl_project(str(root))],
                    runs)
    row["load_traverse"] = {"seconds": t, "mb_s": rate(n, t)}
    if peer is not None:
        def peer_all():
            for p in files:
                peer.parse(p.read_text(encoding="utf-8"))
        t = median_time(peer_all, 1 if smoke else 3)
        row["pyfranca"] = {"seconds": t, "mb_s": rate(n, t)}
        row["ratio_parse"] = t / row["load_fidl_project"]["seconds"]
        row["ratio_load_traverse"] = t / row["load_traverse"]["seconds"]
    return row


def bench_dir(root: Path, peer: Peer | None, smoke: bool) -> dict:
    """A directory of real files: measured on the files each library accepts."""
    files = fidl_files(root)
    texts = {p: p.read_bytes() for p in files}
    ours = []
    with quiet_stdout():
        for p in files:
            try:
                quellmoor.FidlFile(str(p))
                ours.append(p)
            except ValueError:
                pass
    theirs = []
    if peer is not None:
        for p in files:
            try:
                if peer.accepts(texts[p].decode("utf-8")):
                    theirs.append(p)
            except UnicodeDecodeError:
                pass
    both = [p for p in ours if p in set(theirs)]
    runs = 1 if smoke else 5
    row = {"dir": str(root), "files": len(files), "bytes": sum(map(len, texts.values())),
           "quellmoor_accepts": len(ours), "pyfranca_accepts": len(theirs) if peer else None,
           "both_accept": len(both) if peer else None}

    def ours_on(paths):
        n = sum(len(texts[p]) for p in paths)
        strs = [str(p) for p in paths]
        t = median_time(lambda: [quellmoor.FidlFile(s) for s in strs], runs)
        return {"files": len(paths), "bytes": n, "seconds": t, "mb_s": rate(n, t)}

    def theirs_on(paths):
        n = sum(len(texts[p]) for p in paths)
        decoded = [texts[p].decode("utf-8") for p in paths]
        t = median_time(lambda: [peer.parse(s) for s in decoded], 1 if smoke else 3)
        return {"files": len(paths), "bytes": n, "seconds": t, "mb_s": rate(n, t)}

    if ours:
        row["quellmoor"] = ours_on(ours)
    if peer is not None and theirs:
        row["pyfranca"] = theirs_on(theirs)
    if peer is not None and both:
        a, b = ours_on(both), theirs_on(both)
        row["both"] = {"quellmoor": a, "pyfranca": b, "ratio_parse": b["seconds"] / a["seconds"]}
    return row


MEMORY_PROBE = r"""
import json, resource, sys
import quellmoor

def peak_kib():
    # ru_maxrss survives execve on Linux, so a child of a big parent would start at the parent's
    # peak; VmHWM belongs to this process's own address space.
    for line in open("/proc/self/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss

base, base_ru = peak_kib(), resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
f = quellmoor.FidlFile(sys.argv[1])
peak, peak_ru = peak_kib(), resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(json.dumps({"baseline_kib": base, "peak_kib": peak, "ru_maxrss_baseline_kib": base_ru,
                  "ru_maxrss_peak_kib": peak_ru}))
"""


def bench_memory(path: Path) -> dict:
    """Peak resident memory of loading one file, in a fresh interpreter, over its baseline.

    Run before the parent grows, so that ru_maxrss, which a child inherits, agrees with VmHWM."""
    out = subprocess.run([sys.executable, "-c", MEMORY_PROBE, str(path)], check=True,
                         capture_output=True, text=True).stdout
    got = json.loads(out.strip().splitlines()[-1])
    n = path.stat().st_size
    over = (got["peak_kib"] - got["baseline_kib"]) * 1024
    return {"file": str(path), "bytes": n, **got, "bytes_per_input_byte": over / n}


def pin_one_core() -> int | None:
    try:
        cpu = min(os.sched_getaffinity(0))
        os.sched_setaffinity(0, {cpu})
        return cpu
    except (AttributeError, OSError):
        return None


def targets(results: dict) -> list:
    files = results["files"]
    big, ref, top = files.get("2m"), files.get("200k"), files.get("20m")
    out = []

    def check(name, value, limit, higher_is_better=True):
        if value is None:
            out.append({"target": name, "value": None, "limit": limit, "met": None})
        else:
            met = value >= limit if higher_is_better else value <= limit
            out.append({"target": name, "value": value, "limit": limit, "met": met})

    check("new_from_string MB/s, 2 MB file", big and big["new_from_string"]["mb_s"], 40)
    check("new_from_string / pyfranca, 2 MB file", big and big.get("ratio_parse"), 15)
    check("load + full traversal / pyfranca parse, 2 MB", big and big.get("ratio_load_traverse"),
          10)
    mem = results["memory"] if top else None
    check("peak bytes per input byte, 20 MB load", mem and mem["bytes_per_input_byte"], 48,
          higher_is_better=False)
    growth = None
    if top and ref:
        growth = top["new_from_string"]["ns_per_byte"] / ref["new_from_string"]["ns_per_byte"]
    check("time per byte, 20 MB over 200 KB", growth, 1.5, higher_is_better=False)
    return out


def fmt(x, spec=".1f"):
    return "-" if x is None else format(x, spec)


def print_table(results: dict) -> None:
    print(f"\nquellmoor {results['machine']['quellmoor']} vs pyfranca "
          f"{results['machine']['pyfranca'] or '(not installed)'}; MB = 10^6 bytes\n")
    head = (f"{'input':<8}{'bytes':>11}{'string MB/s':>13}{'path MB/s':>11}{'trav MB/s':>11}"
            f"{'load+trav':>11}{'pyfranca':>10}{'ratio':>8}{'ratio l+t':>10}{'ns/B':>7}")
    print(head)
    print("-" * len(head))
    for name, r in results["files"].items():
        print(f"{name:<8}{r['bytes']:>11}{r['new_from_string']['mb_s']:>13.1f}"
              f"{r['from_path']['mb_s']:>11.1f}{r['traversal']['mb_s']:>11.1f}"
              f"{r['load_traverse']['mb_s']:>11.1f}"
              f"{fmt(r.get('pyfranca', {}).get('mb_s'), '.2f'):>10}"
              f"{fmt(r.get('ratio_parse')):>8}{fmt(r.get('ratio_load_traverse')):>10}"
              f"{r['new_from_string']['ns_per_byte']:>7.1f}")
    p = results["project"]
    print(f"\nproject: {p['files']} files, {p['bytes']} bytes: load_fidl_project "
          f"{p['load_fidl_project']['seconds'] * 1e3:.1f} ms ({p['load_fidl_project']['mb_s']:.1f}"
          f" MB/s, {p['load_fidl_project']['ms_per_file']:.3f} ms/file); with traversal "
          f"{p['load_traverse']['mb_s']:.1f} MB/s; pyfranca "
          f"{fmt(p.get('pyfranca', {}).get('mb_s'), '.2f')} MB/s; ratio "
          f"{fmt(p.get('ratio_parse'))} (with traversal {fmt(p.get('ratio_load_traverse'))})")
    m = results["memory"]
    print(f"memory: loading {m['bytes']} bytes peaks {m['peak_kib'] - m['baseline_kib']} KiB over "
          f"a {m['baseline_kib']} KiB baseline = {m['bytes_per_input_byte']:.1f} bytes per input byte")
    for d in results["dirs"]:
        line = (f"dir {d['dir']}: {d['files']} files, {d['bytes']} bytes; quellmoor accepts "
                f"{d['quellmoor_accepts']}, pyfranca {fmt(d['pyfranca_accepts'], 'd')}, both "
                f"{fmt(d['both_accept'], 'd')}")
        if "quellmoor" in d:
            line += f"; quellmoor {d['quellmoor']['mb_s']:.1f} MB/s on its files"
        if "pyfranca" in d:
            line += f"; pyfranca {d['pyfranca']['mb_s']:.2f} MB/s on its files"
        if "both" in d:
            line += (f"; on the common files {d['both']['quellmoor']['mb_s']:.1f} vs "
                     f"{d['both']['pyfranca']['mb_s']:.2f} MB/s, ratio {d['both']['ratio_parse']:.1f}")
        print(line)
    print("\ntargets:")
    for t in results["targets"]:
        state = {True: "met", False: "MISSED", None: "not measured"}[t["met"]]
        print(f"  {t['target']:<48} {fmt(t['value'], '.2f'):>8}  (limit {t['limit']})  {state}")


def main(argv: list | None = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("dirs", nargs="*", type=Path, help="directories of .fidl files to measure too")
    ap.add_argument("--smoke", action="store_true", help="a tiny run of a few seconds")
    ap.add_argument("--out", type=Path, help="default bench/out/results.json (smoke.json with --smoke)")
    ap.add_argument("--data", type=Path, help="where the generated inputs live")
    ap.add_argument("--no-peer", action="store_true", help="leave pyfranca out")
    args = ap.parse_args(argv)

    if args.out is None:
        args.out = HERE / "out" / ("smoke.json" if args.smoke else "results.json")
    cpu = pin_one_core()
    sizes = SMOKE_SIZES if args.smoke else gen_fidl.STANDARD_SIZES
    project_files = SMOKE_PROJECT_FILES if args.smoke else gen_fidl.PROJECT_FILES
    data = args.data or HERE / "out" / ("smoke-data" if args.smoke else "data")
    inputs = ensure_data(data, sizes, project_files)
    peer = None if args.no_peer or _pyfranca_parser is None else Peer()

    versions = {m: _dist_version(m) for m in ("quellmoor", "pyfranca")}
    memory = bench_memory(inputs[list(sizes)[-1]])
    results = {
        "machine": {"python": platform.python_version(), "platform": platform.platform(),
                    "cpu": _cpu_model(), "pinned_cpu": cpu,
                    "quellmoor": versions["quellmoor"] or "?",
                    "pyfranca": versions["pyfranca"] if peer else None},
        "smoke": args.smoke,
        "mb": MB,
        "files": {name: bench_file(inputs[name], peer, args.smoke) for name in sizes},
        "project": bench_project(inputs["project"], peer, args.smoke),
        "memory": memory,
        "dirs": [bench_dir(d, peer, args.smoke) for d in args.dirs],
    }
    results["targets"] = targets(results)
    print_table(results)
    args.out.parent.mkdir(parents=True, exist_ok=True)
    args.out.write_text(json.dumps(results, indent=2) + "\n")
    print(f"\nwritten: {args.out}")
    return 0


def _dist_version(name: str) -> str | None:
    from importlib.metadata import PackageNotFoundError, version
    try:
        return version(name)
    except PackageNotFoundError:
        return None


def _cpu_model() -> str:
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor()


if __name__ == "__main__":
    sys.exit(main())
