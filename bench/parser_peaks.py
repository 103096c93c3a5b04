#!/usr/bin/env python3
"""Peak memory per input byte of the parser on text shapes that make many nodes per byte.

For every shape a text of --size bytes is written to bench/out/peaks/, then measured twice, each in
a fresh process, as growth of the peak resident set (VmHWM) over the moment the text is in memory:
  parser   the C++ parser alone (bench/parser_peak_probe.cpp, built here against build/cpp);
  module   quellmoor.FidlFile.new_from_string in a fresh interpreter (needs --python with the
           module installed); a text the model refuses is measured up to the refusal.

  python3 bench/parser_peaks.py [--size 20000000] [--only SHAPE,...] [--python build/venv/bin/python]
  python3 bench/parser_peaks.py --speed          # parse and new_from_string MB/s on generated text
  python3 bench/parser_peaks.py --digest OUT     # cleaned-tree digests of corpus, seeds and shapes
  python3 bench/parser_peaks.py --digest OUT --probe OLD_PROBE   # the same with another build

The digest list (one line per file: digest, node count, path) is for comparing two builds: the
trees must not change when only the memory a parse holds does.
"""
import argparse
import json
import os
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
OUT = HERE / "out" / "peaks"
PROBE = OUT / "parser_peak_probe"

sys.path.insert(0, str(HERE))


def repeat_to(size, head, unit, tail, count_unit=None):
    """head, then unit(i) for i = 0, 1, ... until the text reaches size, then tail."""
    parts, n, i = [head], len(head) + len(tail), 0
    while n < size:
        u = unit(i)
        parts.append(u)
        n += len(u)
        i += 1
    parts.append(tail)
    return "".join(parts)


TC = "package a\ntypeCollection t {\n"
IF = "package a\ninterface i {\n"


def in_enum(unit):
    return lambda size: repeat_to(size, TC + "enumeration E {\n", unit, "}\n}\n")


def in_tc(unit):
    return lambda size: repeat_to(size, TC, unit, "}\n")


def in_if(unit):
    return lambda size: repeat_to(size, IF, unit, "}\n")


def in_struct(unit):
    return lambda size: repeat_to(size, TC + "struct S {\n", unit, "}\n}\n")


def realistic(size):
    import gen_fidl
    return gen_fidl.generate(size, 1)[0]


SHAPES = {
    "realistic": realistic,
    "exponent_chains": in_enum(lambda i: f"V{i} = " + "1e" * 100 + "1\n"),
    "exponent_chains_blank": in_enum(lambda i: f"V{i} = " + "1 e " * 100 + "1\n"),
    "full_numbers": in_enum(lambda i: f"V{i} = - 1.5e-3e+2,\n"),
    "signed_numbers": in_enum(lambda i: f"V{i}=-1,"),
    "short_numbers": in_enum(lambda i: f"V{i}=1,"),
    "dense_numbers": in_enum(lambda i: "A=1"),
    "dense_signed": in_enum(lambda i: "A=-1"),
    "dense_spaced_signs": in_enum(lambda i: "A=- 1"),
    "dense_commented_signs": in_enum(lambda i: "A=-/**/1"),
    "dense_floats": in_enum(lambda i: "A=1.5"),
    "dense_exponents": in_enum(lambda i: "A=1e1"),
    "dense_hex": in_enum(lambda i: "A=0x1,"),
    "dup_enumerators": in_enum(lambda i: "A\n"),
    "dup_enumerators_comma": in_enum(lambda i: "A,"),
    "enumerators": in_enum(lambda i: f"V{i}\n"),
    "annotated_enumerators": in_enum(lambda i: f"<**@a:**>V{i}\n"),
    "empty_annotations": in_enum(lambda i: "<**" + "@a:" * 1000 + f"**>V{i}\n"),
    "annotations": in_enum(lambda i: "<**" + "@a:x" * 1000 + f"**>V{i}\n"),
    "tiny_comments": lambda size: repeat_to(size, "package a\n", lambda i: "//\n", ""),
    "tiny_multiline": lambda size: repeat_to(size, "package a\n", lambda i: "/**/", "\n"),
    "comment_tails": in_enum(lambda i: f"V{i}//\n"),
    "dotted_package": lambda size: "package " + "a." * ((size - 10) // 2) + "a\n",
    "typedefs": in_tc(lambda i: f"typedef t{i} is a\n"),
    "array_typedefs": in_tc(lambda i: f"typedef t{i} is a[]\n"),
    "attributes": in_if(lambda i: f"attribute a b{i}\n"),
    "fields": in_struct(lambda i: f"a b{i}\n"),
    "array_fields": in_struct(lambda i: f"a[]b{i}\n"),
    "dense_array_fields": in_struct(lambda i: "a[]b "),
    "dense_annotations": in_enum(lambda i: "<**" + "@a:x" * 1000 + "**>A\n"),
    "dotted_fields": in_struct(lambda i: "a." * 20 + f"a b{i}\n"),
    "empty_structs": in_tc(lambda i: f"struct s{i}{{}}\n"),
    "empty_enums": in_tc(lambda i: f"enumeration e{i}{{}}\n"),
    "empty_methods": in_if(lambda i: f"method m{i}{{in{{}}out{{}}}}\n"),
    "nested_methods": in_if(lambda i: f"method m{i}{{in{{a.b[]x}}out{{c y}}}}\n"),
    "interfaces": lambda size: repeat_to(size, "package a\n",
                                         lambda i: f"interface i{i}{{version{{major 1 minor 0}}}}\n",
                                         ""),
    "blanks": lambda size: "package a\n" + " " * (size - 10),
}

MODULE_PROBE = r"""
import json, sys
def hwm():
    for line in open("/proc/self/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) * 1024
import quellmoor
text = open(sys.argv[1], encoding="utf-8").read()
base = hwm()
try:
    f = quellmoor.FidlFile.new_from_string(text)
    outcome = "loaded"
except Exception as e:
    outcome = type(e).__name__
print(json.dumps({"peak_bytes": hwm() - base, "outcome": outcome}))
"""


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
    print(f"{'shape':<24}{'bytes':>11}{'parser B/B':>12}{'module B/B':>12}  outcome")
    for name in names:
        path = write_shape(name, args.size)
        n = path.stat().st_size
        p = run_json([str(PROBE), "peak", str(path)])
        line = f"{name:<24}{n:>11}{p['peak_bytes'] / n:>12.1f}"
        if args.python:
            m = run_json([args.python, "-c", MODULE_PROBE, str(path)])
            line += f"{m['peak_bytes'] / n:>12.1f}  {m['outcome']}"
        elif not p["ok"]:
            line += f"{'':>12}  refused"
        print(line, flush=True)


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
