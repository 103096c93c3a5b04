"""What directory searches on other threads cost the main thread, beside what busy Python threads
cost it.

    python bench/walk_fairness.py PYTHON... [--rounds 3] [--returns 200] [--limit 20]

Each interpreter is one with its build of quellmoor importable (a virtual environment). A graph of
twelve directories that all link to each other holds billions of paths, so a search of it never
ends. For each row below, every round runs, for each interpreter in turn and then for busy Python
threads (the control, under the first interpreter), a fresh process that starts that many daemon
threads, each searching the graph with `load_fidl_project` or spinning in a pure-Python loop; the
main thread then times `time.sleep(0)`, each return of which needs the interpreter lock back,
until `returns` have come back or `limit` seconds have passed. The figure is the longest single
wait and how many returns came back, worst of the rounds; a process that does not end within
`limit` + 20 seconds is killed and shows as "killed".

Rows: two threads with `sys.setswitchinterval(0.05)`; eight at the default interval; one started
at 0.005 whose interval is raised to 0.05 once it runs.
"""

import argparse
import json
import subprocess
import sys
import tempfile
from pathlib import Path

PROBE = r"""
import json, sys, threading, time
import quellmoor
kind, threads, interval, raised, graph, returns, limit = sys.argv[1:]
threads, interval, raised, returns, limit = int(threads), float(interval), float(raised), int(returns), float(limit)

def busy():
    while True:
        pass

sys.setswitchinterval(interval)
for _ in range(threads):
    target = busy if kind == "busy" else lambda: quellmoor.load_fidl_project(graph)
    threading.Thread(target=target, daemon=True).start()
if raised != interval:
    time.sleep(0.1)
    sys.setswitchinterval(raised)
longest, done, began = 0.0, 0, time.monotonic()
while done < returns and time.monotonic() - began < limit:
    before = time.monotonic()
    time.sleep(0)
    longest = max(longest, time.monotonic() - before)
    done += 1
print(json.dumps([longest, done]), flush=True)
"""

ROWS = [  # (name, threads, interval, raised to)
    ("2 threads, interval 0.05", 2, 0.05, 0.05),
    ("8 threads, default interval", 8, 0.005, 0.005),
    ("1 thread, interval 0.005 raised to 0.05", 1, 0.005, 0.05),
]


def make_link_graph(root: Path, size: int = 12) -> None:
    """`size` directories, each holding a link to every other one and a file that is no .fidl."""
    names = [f"d{i}" for i in range(size)]
    for name in names:
        (root / name).mkdir()
        (root / name / "notes.txt").write_text("x")
    for name in names:
        for other in names:
            if other != name:
                (root / name / other).symlink_to(f"../{other}")


def measure(python: str, kind: str, row, graph: Path, returns: int, limit: float):
    _, threads, interval, raised = row
    try:
        out = subprocess.run([python, "-c", PROBE, kind, str(threads), str(interval), str(raised),
                              str(graph), str(returns), str(limit)],
                             capture_output=True, text=True, timeout=limit + 20, check=True)
    except subprocess.TimeoutExpired:
        return None
    return json.loads(out.stdout)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("pythons", nargs="+")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--returns", type=int, default=200)
    parser.add_argument("--limit", type=float, default=20)
    args = parser.parse_args()
    subjects = [(python, "walk") for python in args.pythons] + [(args.pythons[0], "busy")]
    with tempfile.TemporaryDirectory() as scratch:
        graph = Path(scratch)
        make_link_graph(graph)
        for row in ROWS:
            worst = {}
            for r in range(args.rounds):
                order = subjects if r % 2 == 0 else subjects[::-1]
                for subject in order:
                    got = measure(*subject, row, graph, args.returns, args.limit)
                    seen = worst.setdefault(subject, [])
                    seen.append(got)
            print(row[0])
            for (python, kind), results in worst.items():
                label = "busy Python threads" if kind == "busy" else f"searches ({python})"
                if any(r is None for r in results):
                    text = "killed"
                else:
                    longest = max(r[0] for r in results)
                    low = min(r[1] for r in results)
                    text = f"longest wait {longest:.3f} s, {low} of {args.returns} returns at least"
                print(f"  {label}: {text}")
            sys.stdout.flush()


if __name__ == "__main__":
    main()
