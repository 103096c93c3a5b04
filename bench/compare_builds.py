"""Load speed of two builds of the module, measured alternately on one pinned core.

    python bench/compare_builds.py OLD_PYTHON NEW_PYTHON FILE... [--loads 15] [--rounds 3] [--core 7]

Each interpreter is one with its build of quellmoor importable (a virtual environment, or
PYTHONPATH set through `--old-path` / `--new-path`). Every round runs, for each file, a fresh
process of each build in turn (the order swapped each round), which loads the text with
`FidlFile.new_from_string` `--loads` times and reports its best time; the result is the best of
each build over the rounds, and the ratio of the new build's speed to the old one's.
"""

import argparse
import os
import subprocess
import sys
from pathlib import Path

PROBE = r"""
import sys, time, quellmoor
text = open(sys.argv[1], encoding="utf-8").read()
loads = int(sys.argv[2])
quellmoor.FidlFile.new_from_string(text)
best = float("inf")
for _ in range(loads):
    t = time.perf_counter()
    quellmoor.FidlFile.new_from_string(text)
    best = min(best, time.perf_counter() - t)
print(best)
"""


def best_of(python: str, path: str | None, file: Path, loads: int, core: int) -> float:
    env = dict(os.environ)
    if path:
        env["PYTHONPATH"] = path
    out = subprocess.run(["taskset", "-c", str(core), python, "-c", PROBE, str(file), str(loads)],
                         capture_output=True, text=True, env=env, check=True)
    return float(out.stdout)


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("old")
    ap.add_argument("new")
    ap.add_argument("files", nargs="+", type=Path)
    ap.add_argument("--old-path")
    ap.add_argument("--new-path")
    ap.add_argument("--loads", type=int, default=15)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--core", type=int, default=7)
    args = ap.parse_args()
    builds = [("old", args.old, args.old_path), ("new", args.new, args.new_path)]
    for file in args.files:
        size = file.stat().st_size
        best = {"old": [], "new": []}
        for r in range(args.rounds):
            order = builds if r % 2 == 0 else builds[::-1]
            for name, python, path in order:
                best[name].append(best_of(python, path, file, args.loads, args.core))
        old, new = min(best["old"]), min(best["new"])
        rounds = " ".join(f"{size / o / 1e6:.1f}/{size / n / 1e6:.1f}" for o, n in zip(best["old"], best["new"]))
        print(f"{file.name}: {size} bytes: old {size / old / 1e6:.1f} MB/s, new {size / new / 1e6:.1f} MB/s, "
              f"ratio {old / new:.3f} (per round old/new MB/s: {rounds})", flush=True)


if __name__ == "__main__":
    main()
