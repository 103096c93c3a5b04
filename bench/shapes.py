#!/usr/bin/env python3
"""Time and peak memory per input byte of hostile text shapes, beside realistic text.

    python3 bench/shapes.py                 # every shape at 20 MB, about six minutes
    python3 bench/shapes.py --smoke         # seconds; what the smoke test runs
    python3 bench/shapes.py --size 2e6 --only dotted_package,short_enum

Each shape is one generated text of about --size bytes (text_shapes.py; the colliding names are a
fixed count of names). For each: ns per input byte of FidlFile.new_from_string (median of a few runs, this process
pinned to one core), whether it loads or is refused, and the peak resident memory of loading it
from its file with FidlFile(path) in a fresh interpreter, over that interpreter's baseline after
import, per input byte. When the C++ probe is built (cmake -DQUELLMOOR_BENCH=ON, target
quellmoor_phase_memory), the parse and the model build are also measured on their own: the peak of
each phase and what it leaves held, per input byte. Figures go to bench/out/shapes.json.
"""

from __future__ import annotations

import argparse
import json
import os
import random
import shutil
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import bench  # noqa: E402
import text_shapes  # noqa: E402

import quellmoor  # noqa: E402

DEFAULT_SIZE = 20_000_000
SMOKE_SIZE = 20_000
COLLIDING_NAMES = 85_000
SMOKE_COLLIDING_NAMES = 300
PHASE_PROBE = HERE.parent / "build" / "bench" / "bench" / "quellmoor_phase_memory"


def _tool_env() -> dict:
    """The environment of the compiler and the C++ tools: what a sanitized run preloads into the
    interpreter is not meant for them."""
    return {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}


# Every generated shape, then the colliding names, which need a compiler (colliding_names()).
SHAPES = {**text_shapes.SHAPES, "colliding_names": None}
REFUSED = text_shapes.REFUSED


def colliding_names(work: Path, count: int) -> str | None:
    """An enumeration of `count` names that share one bucket of the standard library's hash."""
    names_file = work / f"colliding_{count}.txt"
    if not names_file.exists():
        compiler = shutil.which("c++") or shutil.which("g++")
        if compiler is None:
            return None
        tool = work / "collide_names"
        subprocess.run([compiler, "-O2", "-std=c++20", "-pthread", str(HERE / "collide_names.cpp"),
                        "-o", str(tool)], check=True, env=_tool_env())
        names = subprocess.run([str(tool), str(count)], check=True, capture_output=True,
                               text=True, env=_tool_env()).stdout
        names_file.write_text(names)
    names = names_file.read_text().split()
    return ("package p\ntypeCollection T {\nenumeration E {\n" + "".join(n + "\n" for n in names)
            + "}\n}\n")


# The random names of the same shape as the colliding ones, for the ratio.
def random_names(count: int) -> str:
    rng = random.Random(1)
    alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_"
    names = set()
    while len(names) < count:
        names.add("Collide_" + "".join(rng.choice(alphabet) for _ in range(7)))
    return ("package p\ntypeCollection T {\nenumeration E {\n"
            + "".join(n + "\n" for n in sorted(names)) + "}\n}\n")


PROBE = r"""
import json, sys
import quellmoor

def status_kib(field):
    for line in open("/proc/self/status"):
        if line.startswith(field + ":"):
            return int(line.split()[1])

base = status_kib("VmHWM")
try:
    quellmoor.FidlFile(sys.argv[1])
    outcome = "loaded"
except ValueError:
    outcome = "refused"
except MemoryError:
    outcome = "MemoryError"
print(json.dumps({"baseline_kib": base, "peak_kib": status_kib("VmHWM"), "outcome": outcome}))
"""


def measure_memory(path: Path) -> dict:
    out = subprocess.run([sys.executable, "-c", PROBE, str(path)], check=True,
                         capture_output=True, text=True).stdout
    got = json.loads(out.strip().splitlines()[-1])
    over = (got["peak_kib"] - got["baseline_kib"]) * 1024
    got["bytes_per_input_byte"] = over / path.stat().st_size
    return got


def measure_phases(probe: Path, path: Path) -> dict | None:
    if not probe.exists():
        return None
    out = subprocess.run([str(probe), str(path)], check=True, capture_output=True,
                         text=True, env=_tool_env()).stdout
    got = json.loads(out.strip().splitlines()[-1])
    n = path.stat().st_size
    for key in ("parse_peak_kib", "tree_kib", "build_peak_kib", "model_kib"):
        got[key.replace("_kib", "_b_per_b")] = got[key] * 1024 / n if got[key] >= 0 else None
    return got


def load(text: str) -> str:
    try:
        quellmoor.FidlFile.new_from_string(text)
        return "loaded"
    except ValueError:
        return "refused"


def measure_time(text: str, runs: int) -> tuple:
    outcome = load(text)
    with bench.quiet_stdout():
        seconds = bench.median_time(lambda: load(text), runs)
    return outcome, seconds


def bench_shape(name: str, text: str, work: Path, runs: int, probe: Path) -> dict:
    path = work / f"{name}.fidl"
    path.write_text(text, encoding="utf-8")
    n = len(text.encode("utf-8"))
    memory = measure_memory(path)
    phases = measure_phases(probe, path)
    outcome, seconds = measure_time(text, runs)
    path.unlink()
    return {"shape": name, "bytes": n, "outcome": outcome, "seconds": seconds,
            "ns_per_byte": seconds / n * 1e9, "memory": memory, "phases": phases}


def fmt(x, spec=".1f"):
    return "-" if x is None else format(x, spec)


def print_table(rows: list) -> None:
    head = (f"{'shape':<23}{'bytes':>10}  {'outcome':<9}{'ns/B':>8}{'peak B/B':>10}"
            f"{'parse':>8}{'tree':>7}{'build':>8}{'model':>8}")
    print(head)
    print("-" * len(head))
    for r in rows:
        p = r["phases"] or {}
        print(f"{r['shape']:<23}{r['bytes']:>10}  {r['outcome']:<9}{r['ns_per_byte']:>8.1f}"
              f"{r['memory']['bytes_per_input_byte']:>10.1f}"
              f"{fmt(p.get('parse_peak_b_per_b')):>8}{fmt(p.get('tree_b_per_b')):>7}"
              f"{fmt(p.get('build_peak_b_per_b')):>8}{fmt(p.get('model_b_per_b')):>8}")
    print("\npeak B/B: the whole load through FidlFile(path); parse, build: the peak of that phase "
          "alone\nover what was resident before it; tree, model: what the phase leaves held "
          "(C++ probe)")


def main(argv: list | None = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--smoke", action="store_true", help="tiny texts, one run each")
    ap.add_argument("--size", type=float, help=f"bytes per shape (default {DEFAULT_SIZE})")
    ap.add_argument("--names", type=int, help=f"colliding names (default {COLLIDING_NAMES})")
    ap.add_argument("--only", help="comma-separated shapes")
    ap.add_argument("--probe", type=Path, default=PHASE_PROBE, help="the C++ phase probe")
    ap.add_argument("--out", type=Path, help="default bench/out/shapes.json (shapes-smoke.json)")
    ap.add_argument("--work", type=Path, help="where the texts are written while measured")
    args = ap.parse_args(argv)

    size = int(args.size or (SMOKE_SIZE if args.smoke else DEFAULT_SIZE))
    count = args.names or (SMOKE_COLLIDING_NAMES if args.smoke else COLLIDING_NAMES)
    runs = 1 if args.smoke else 3
    out = args.out or HERE / "out" / ("shapes-smoke.json" if args.smoke else "shapes.json")
    work = args.work or HERE / "out" / "shapes"
    work.mkdir(parents=True, exist_ok=True)
    wanted = args.only.split(",") if args.only else list(SHAPES)
    unknown = set(wanted) - set(SHAPES) - {"random_names"}
    if unknown:
        ap.error(f"unknown shapes: {', '.join(sorted(unknown))}")
    cpu = bench.pin_one_core()

    rows, skipped = [], []
    for name in wanted:
        if name == "colliding_names":
            text = colliding_names(work, count)
            if text is None:
                skipped.append(name)
                continue
            rows.append(bench_shape(name, text, work, runs, args.probe))
            print(f"  {name}: {rows[-1]['ns_per_byte']:.1f} ns/B", file=sys.stderr)
            rows.append(bench_shape("random_names", random_names(count), work, runs, args.probe))
        elif name != "random_names":
            rows.append(bench_shape(name, SHAPES[name](size), work, runs, args.probe))
        print(f"  {rows[-1]['shape']}: {rows[-1]['ns_per_byte']:.1f} ns/B", file=sys.stderr)

    print(f"\nquellmoor {bench._dist_version('quellmoor') or '?'}, text shapes of about {size} "
          f"bytes ({count} colliding names), one pinned core (cpu {cpu})\n")
    print_table(rows)
    if skipped:
        print(f"skipped (no C++ compiler for the names): {', '.join(skipped)}")
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text(json.dumps({"smoke": args.smoke, "size": size, "colliding_names": count,
                               "shapes": rows, "skipped": skipped}, indent=2) + "\n")
    print(f"\nwritten: {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
