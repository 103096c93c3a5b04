"""How long `load_fidl_project` takes beside busy Python threads, on the main thread or a worker,
for each build named; and how long it takes alone on one core.

    python bench/walk_beside_busy.py PYTHON... [--processes 3] [--loads 5] [--cores 2,3]
    python bench/walk_beside_busy.py PYTHON... --alone [--processes 7] [--loads 5] [--cores 2]

Each interpreter is one with its build of quellmoor importable (a virtual environment); the first
is the one the others are compared with. Two trees of 17^3 directories with 5 files each: one of
.txt files, which only the search sees, and one of 24,565 small .fidl files, which are loaded too.
For each cell (tree, loading thread, number of busy threads) every build runs `processes` fresh
processes, the builds' order swapped every round, each pinned to `cores` with taskset. A process
starts its busy threads (pure-Python loops), then loads the tree `loads` times, on its main thread
or one worker thread, and reports the median load; the cell's figure for a build is the median of
its processes. With --alone, only the .fidl tree, on the main thread, without busy threads, and the
figure is the best load of every process.
"""

import argparse
import json
import statistics
import subprocess
import tempfile
from pathlib import Path

PROBE = r"""
import json, sys, threading, time
import quellmoor
tree, where, busy, loads = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])

def spin():
    while True:
        pass

for _ in range(busy):
    threading.Thread(target=spin, daemon=True).start()
times = []

def load_all():
    for _ in range(loads):
        began = time.perf_counter()
        quellmoor.load_fidl_project(tree)
        times.append(time.perf_counter() - began)

if where == "main":
    load_all()
else:
    worker = threading.Thread(target=load_all)
    worker.start()
    worker.join()
print(json.dumps(times), flush=True)
"""

FIDL = ("package t.d{i}\n\ninterface I{n} {{\n    version {{ major 1 minor 0 }}\n"
        "    attribute UInt8 level\n}}\n")


def make_tree(root: Path, suffix: str, width: int = 17, files: int = 5) -> None:
    """width^3 directories with `files` files each; .fidl files hold a small interface."""
    for a in range(width):
        for b in range(width):
            for c in range(width):
                leaf = root / f"a{a}" / f"b{b}" / f"c{c}"
                leaf.mkdir(parents=True)
                for n in range(files):
                    index = (a * width + b) * width + c
                    text = FIDL.format(i=index, n=n) if suffix == ".fidl" else "x"
                    (leaf / f"f{n}{suffix}").write_text(text)


def measure(python: str, cores: str, tree: Path, where: str, busy: int, loads: int):
    out = subprocess.run(["taskset", "-c", cores, python, "-c", PROBE, str(tree), where, str(busy),
                          str(loads)], capture_output=True, text=True, timeout=600, check=True)
    return json.loads(out.stdout)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("pythons", nargs="+")
    parser.add_argument("--processes", type=int, default=None)
    parser.add_argument("--loads", type=int, default=5)
    parser.add_argument("--cores", default=None)
    parser.add_argument("--alone", action="store_true")
    args = parser.parse_args()
    processes = args.processes or (7 if args.alone else 3)
    cores = args.cores or ("2" if args.alone else "2,3")
    with tempfile.TemporaryDirectory() as scratch:
        trees = {}
        for name, suffix in (("search only", ".txt"), ("24,565 files", ".fidl")):
            if args.alone and suffix != ".fidl":
                continue
            trees[name] = Path(scratch) / suffix[1:]
            make_tree(trees[name], suffix)
        if args.alone:
            cells = [("24,565 files", "main", 0)]
        else:
            cells = [(tree, where, busy) for tree in trees for where in ("worker", "main")
                     for busy in (1, 4)]
        print(f"cores {cores}, {processes} processes a build, {args.loads} loads a process")
        for tree, where, busy in cells:
            figures = {python: [] for python in args.pythons}
            for r in range(processes):
                for python in args.pythons if r % 2 == 0 else args.pythons[::-1]:
                    times = measure(python, cores, trees[tree], where, busy, args.loads)
                    figures[python].append(min(times) if args.alone else statistics.median(times))
            picked = {python: (min(f) if args.alone else statistics.median(f))
                      for python, f in figures.items()}
            first = picked[args.pythons[0]]
            text = ", ".join(f"{picked[python]:.3f} s ({picked[python] / first:.2f}x)"
                             for python in args.pythons)
            label = "alone" if args.alone else f"{where}, {busy} busy"
            print(f"{tree}, {label}: {text}", flush=True)


if __name__ == "__main__":
    main()
