"""Memory an idle pool of threads holds after each of them has parsed one text.

    python bench/thread_pool_memory.py PYTHON... [--threads 64] [--size 512000] [--rounds 3]

Each interpreter is one with its build of quellmoor importable (a virtual environment). A text of
`size` bytes is generated with gen_fidl.py. Every round runs, for each interpreter in turn (the
order swapped each round), a fresh process that starts `threads` threads and lets them wait; once
all wait, each loads the text once with `FidlFile.new_from_string`, drops the file and waits
again, alive, as the idle workers of a pool do. The figure is the growth of the process's
resident set (VmRSS) from before the loads to after the last, with every thread still alive; the
result is the median of each build over the rounds.
"""

import argparse
import statistics
import subprocess
import sys
from pathlib import Path

PROBE = r"""
import gc, sys, threading, quellmoor
text = open(sys.argv[1], encoding="utf-8").read()
threads = int(sys.argv[2])
def rss():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
started = threading.Barrier(threads + 1)
go = threading.Event()
loaded = threading.Barrier(threads + 1)
leave = threading.Event()
def work():
    started.wait()
    go.wait()
    quellmoor.FidlFile.new_from_string(text)
    loaded.wait()
    leave.wait()
pool = [threading.Thread(target=work) for _ in range(threads)]
for t in pool:
    t.start()
started.wait()
gc.collect()
before = rss()
go.set()
loaded.wait()
gc.collect()
after = rss()
leave.set()
for t in pool:
    t.join()
print(before, after)
"""


def growth(python: str, text: Path, threads: int, core: str) -> int:
    command = [python, "-c", PROBE, str(text), str(threads)]
    if core:
        command = ["taskset", "-c", core] + command
    out = subprocess.run(command, capture_output=True, text=True, check=True)
    before, after = map(int, out.stdout.split())
    return after - before


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("pythons", nargs="+")
    ap.add_argument("--threads", type=int, default=64)
    ap.add_argument("--size", type=int, default=512000)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--core", default="7", help="cores to pin the probes to (taskset -c); empty: none")
    args = ap.parse_args()
    out = Path(__file__).resolve().parent / "out"
    out.mkdir(exist_ok=True)
    text = out / f"pool_{args.size}.fidl"
    if not text.exists():
        generated = subprocess.run([sys.executable, str(Path(__file__).with_name("gen_fidl.py")),
                                    "--size", str(args.size)], capture_output=True, text=True, check=True)
        text.write_text(generated.stdout, encoding="utf-8")
    size = text.stat().st_size
    mib = 1 << 20
    figures = {python: [] for python in args.pythons}
    for r in range(args.rounds):
        order = args.pythons if r % 2 == 0 else args.pythons[::-1]
        for python in order:
            figures[python].append(growth(python, text, args.threads, args.core))
    print(f"{args.threads} threads, each loading {size} bytes once, then idle; resident growth:")
    for python, values in figures.items():
        rounds = " ".join(f"{v / mib:.1f}" for v in values)
        print(f"{python}: median {statistics.median(values) / mib:.1f} MiB (rounds: {rounds})", flush=True)


if __name__ == "__main__":
    main()
