#!/usr/bin/env python3
"""The parser alone on the text shapes (text_shapes.py): its peak memory, its speed, its trees.

shapes.py measures every shape through the module; this tool is for work on the parser. For every
shape a text of --size bytes is written to bench/out/peaks/ and parsed by the C++ parser alone
(bench/parser_peak_probe.cpp, built here against build/cpp) in a fresh process; the figure is the
growth of its peak resident set (VmHWM) over the moment the text is in memory.

  python3 bench/parser_peaks.py [--size 20000000] [--only SHAPE,...]
  python3 bench/parser_peaks.py --speed [--python build/bench-venv/bin/python]   # parse MB/s, and
                                                       # new_from_string MB/s with --python
  python3 bench/parser_peaks.py --digest OUT     # cleaned-tree digests of corpus, seeds and shapes
  python3 bench/parser_peaks.py --digest OUT --probe OLD_PROBE   # the same with another build

The digest list (one line per file: digest, node count, path) is for comparing two builds: the
trees must not change when only the memory a parse holds does.
"""
import argparse
import json
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
OUT = HERE / "out" / "peaks"
PROBE = OUT / "parser_peak_probe"

sys.path.insert(0, str(HERE))
from text_shapes import SHAPES  # noqa: E402


def build_probe():
    lib = ROOT / "build" / "cpp" / "parser" / "libquellmoor_parser.a"
    src = HERE / "parser_peak_probe.cpp"
    OUT.mkdir(parents=True, exist_ok=True)
    if not lib.exists():
        sys.exit(f"no {lib}: build the C++ tree first (tools/run_tests.sh)")
    subprocess.run(["g++", "-std=c++20", "-O2", "-I", str(ROOT / "parser" / "include"), str(src),
                    str(lib), "-o", str(PROBE)], check=True)


def write_shape(name, size):
    path = OUT / f"{name}_{size}.fidl"
    if not path.exists():
        path.write_text(SHAPES[name](size), encoding="utf-8")
    return path


def run_json(cmd):
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def peaks(args):
    names = args.only.split(",") if args.only else list(SHAPES)
    print(f"{'shape':<24}{'bytes':>11}{'parser B/B':>12}  outcome")
    for name in names:
        path = write_shape(name, args.size)
        n = path.stat().st_size
        p = run_json([str(PROBE), "peak", str(path)])
        print(f"{name:<24}{n:>11}{p['peak_bytes'] / n:>12.1f}  {'parsed' if p['ok'] else 'refused'}",
              flush=True)


def speed(args):
    import gen_fidl
    for size in (2_000_000, 20_000_000):
        path = OUT / f"gen_{size}.fidl"
        if not path.exists():
            path.write_text(gen_fidl.generate(size, 1)[0], encoding="utf-8")
        n = path.stat().st_size
        p = run_json([str(PROBE), "speed", str(path), "7" if size < 10**7 else "3"])
        line = f"gen {size:>9}  parse {n / p['seconds'] / 1e6:7.1f} MB/s"
        if args.python:
            code = ("import quellmoor, sys, time\n"
                    "t = open(sys.argv[1], encoding='utf-8').read()\n"
                    "ts = []\n"
                    f"for _ in range({7 if size < 10**7 else 3}):\n"
                    "    a = time.perf_counter(); quellmoor.FidlFile.new_from_string(t)\n"
                    "    ts.append(time.perf_counter() - a)\n"
                    "ts.sort(); print(ts[len(ts) // 2])\n")
            out = subprocess.run([args.python, "-c", code, str(path)], check=True,
                                 capture_output=True, text=True).stdout
            line += f"  new_from_string {n / float(out.split()[-1]) / 1e6:7.1f} MB/s"
        print(line, flush=True)


# Pieces of numbers, names, comments and blanks, drawn at random into short texts that the number
# rules, the whitespace classes and the declarations match in many ways, or fail on.
PIECES = ["1", "0", "12", "e", "E", "+", "-", ".", "5", "x", "b", "0x1F", "0b10", " ", "\t", "\r",
          "\n", "/**/", "/* c */", "// c\n", "/", "*", "A", "B", "=", ",", "<** @a: t **>",
          "<**@a:**>", "@", "}", "{", "[]", " [ ] ", "a.b", ".*", "struct s {", "enumeration e {"]


def random_texts(count=4000):
    import random
    rng = random.Random(7)
    d = OUT / "random"
    d.mkdir(parents=True, exist_ok=True)
    paths = []
    heads = ["package a\ntypeCollection t {\nenumeration E {\n", "package a\ntypeCollection t {\n",
             "package a\ninterface i {\n", "package a\ntypeCollection t {\nstruct S {\n"]
    for i in range(count):
        path = d / f"r{i}.fidl"
        if not path.exists():
            body = "".join(rng.choice(PIECES) for _ in range(rng.randint(1, 40)))
            head = heads[i % len(heads)]
            path.write_text(head + body + "\n}" * head.count("{") + "\n", encoding="utf-8")
        paths.append(str(path))
    return paths


def random_numbers(rng):
    """A number of the grammar, or nearly one, with blanks and comments where they may stand."""
    gap = lambda: rng.choice(["", "", " ", "/**/", " /* c */ ", "\t"])
    n = rng.choice(["", "+", "-"]) + gap() + rng.choice(["1", "0", "12", "007"])
    if rng.random() < 0.4:
        n += "." + rng.choice(["5", "25", ""])
    for _ in range(rng.choice([0, 0, 1, 2, 5])):
        n += gap() + rng.choice("eE") + gap() + rng.choice(["", "+", "-"]) + gap() + "3"
    return rng.choice([n, n, n, "0x1F", "0b101", "0X1", "0b12", "1 .5"])


def enum_texts(count=3000):
    import random
    rng = random.Random(11)
    d = OUT / "enums"
    d.mkdir(parents=True, exist_ok=True)
    paths = []
    for i in range(count):
        path = d / f"e{i}.fidl"
        if not path.exists():
            values = []
            for j in range(rng.randint(1, 8)):
                v = rng.choice(["", "<** @a: x **>\n", "<**@a:**> "]) + f"V{j}"
                if rng.random() < 0.7:
                    v += rng.choice(["", " "]) + "=" + rng.choice(["", " ", "/**/"]) + random_numbers(rng)
                v += rng.choice(["", ",", " ,", ", // t", " /* u */"]) + "\n"
                values.append(v)
            path.write_text("package a\ntypeCollection t {\nenumeration E {\n" + "".join(values) +
                            "}\n}\n", encoding="utf-8")
        paths.append(str(path))
    return paths


def digest(args):
    files = []
    for d in (ROOT.parent / "shared" / "corpus" / "real", ROOT / "fuzz" / "seeds",
              ROOT / "fuzz" / "large_seeds"):
        files += sorted(str(p) for p in d.rglob("*") if p.is_file())
    # Generated realistic text (--speed writes it), small texts of every shape, and truncations of
    # them that fail at many places.
    files += sorted(str(p) for p in OUT.glob("gen_*.fidl"))
    for name in SHAPES:
        path = write_shape(name, 200_000)
        files.append(str(path))
        cut = OUT / f"{name}_cut.fidl"
        if not cut.exists():
            data = path.read_bytes()
            cut.write_bytes(data[: len(data) * 2 // 3])
        files.append(str(cut))
    files += random_texts() + enum_texts()
    out = subprocess.run([str(PROBE), "digest", *files], check=True, capture_output=True).stdout
    lines = [l for l in out.decode("utf-8", "replace").splitlines()]
    Path(args.digest).write_text("\n".join(lines) + "\n")
    print(f"{sum(1 for l in lines if not l.startswith('Failed'))} files, "
          f"{sum(1 for l in lines if l.startswith('refused'))} refused -> {args.digest}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--size", type=int, default=20_000_000)
    ap.add_argument("--only", default="")
    ap.add_argument("--python", default="")
    ap.add_argument("--speed", action="store_true")
    ap.add_argument("--digest", default="")
    ap.add_argument("--no-build", action="store_true")
    ap.add_argument("--probe", default="", help="a probe built elsewhere (an older parser)")
    args = ap.parse_args()
    global PROBE
    if args.probe:
        PROBE = Path(args.probe)
    elif not args.no_build:
        build_probe()
    if args.digest:
        digest(args)
    elif args.speed:
        speed(args)
    else:
        peaks(args)


if __name__ == "__main__":
    main()
