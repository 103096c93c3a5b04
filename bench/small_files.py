"""Memory of a project of many small files, held by the list load_fidl_project returns.

    python bench/small_files.py [--files 20000] [--work DIR]

Writes `files` texts of one package and one interface with one attribute into a directory, then
in a fresh interpreter loads them with load_fidl_project and prints, per loaded file, the growth
of the resident set and of the address space over the baseline after `import quellmoor`, with
the list still held, and the peak resident growth per input byte (VmHWM, as in bench.py).
"""

import argparse
import json
import subprocess
import sys
import tempfile
from pathlib import Path

TEXT = "package a\ninterface I {\n  attribute Int32 x\n}\n"

PROBE = r"""
import sys, quellmoor
def status():
    fields = {}
    with open("/proc/self/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmSize", "VmHWM"):
                fields[key] = int(value.split()[0]) * 1024
    return fields
before = status()
files = quellmoor.load_fidl_project(sys.argv[1])
after = status()
print(len(files), before["VmRSS"], before["VmSize"], before["VmHWM"], after["VmRSS"], after["VmSize"], after["VmHWM"])
"""


def write_tree(root: Path, count: int) -> int:
    # A hundred files to a directory, as a project would spread them.
    for i in range(count):
        d = root / f"d{i // 100}"
        if i % 100 == 0:
            d.mkdir()
        (d / f"f{i}.fidl").write_text(TEXT)
    return count * len(TEXT.encode())


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--files", type=int, default=20000)
    ap.add_argument("--work", type=Path, help="where the texts are written (default: a temporary directory)")
    ap.add_argument("--python", default=sys.executable, help="the interpreter that loads them")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory(dir=args.work) as tmp:
        root = Path(tmp)
        total = write_tree(root, args.files)
        out = subprocess.run([args.python, "-c", PROBE, str(root)], capture_output=True, text=True)
    if out.returncode != 0:
        print(out.stderr.strip().splitlines()[-1] if out.stderr.strip() else f"exit {out.returncode}")
        sys.exit(1)
    n, rss0, vm0, hwm0, rss1, vm1, hwm1 = map(int, out.stdout.split())
    assert n == args.files, n
    result = {
        "files": n,
        "input_bytes": total,
        "rss_per_file": (rss1 - rss0) / n,
        "address_space_per_file": (vm1 - vm0) / n,
        "peak_per_input_byte": (hwm1 - hwm0) / total,
    }
    print(f"{n} files, {total} bytes: {result['rss_per_file'] / 1024:.2f} KiB resident and "
          f"{result['address_space_per_file'] / 1024:.2f} KiB of address space per file held; "
          f"peak {result['peak_per_input_byte']:.1f} bytes per input byte")
    print(json.dumps(result))


if __name__ == "__main__":
    main()
