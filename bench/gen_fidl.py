#!/usr/bin/env python3
"""Deterministic generator of realistic Franca IDL text for the benchmarks.

The text keeps to what quellmoor's grammar accepts: one package, model and namespace imports,
interfaces (with a version, attributes, methods with in and out blocks, typedefs, structures and
enumerations) and type collections, annotation blocks, line and block comments, and names that are
unique in every scope. The default dialect is also accepted by pyfranca, which refuses commas
between enumerators and carriage returns; the dialect "full" adds both.

    python3 bench/gen_fidl.py --out bench/out/data          # the standard benchmark inputs
    python3 bench/gen_fidl.py --size 50000 --seed 3 > x.fidl  # one file on standard output
"""

from __future__ import annotations

import argparse
import os
import random
import sys
from dataclasses import dataclass, field
from pathlib import Path

# Sizes of the single-file inputs, by the name they are written under.
STANDARD_SIZES = {"20k": 20_000, "200k": 200_000, "2m": 2_000_000, "20m": 20_000_000}
PROJECT_FILES = 1000

BASIC_TYPES = ["UInt8", "UInt16", "UInt32", "UInt64", "Int8", "Int16", "Int32", "Int64",
               "Boolean", "Float", "Double", "String", "ByteBuffer"]

# Name parts; none is a Franca keyword, and generated names carry a number or a second part.
NOUNS = ["Temperature", "Speed", "Volume", "Track", "Playlist", "Station", "Frequency", "Door",
         "Window", "Seat", "Mirror", "Battery", "Charge", "Route", "Position", "Heading",
         "Contact", "Call", "Message", "Device", "Profile", "Session", "Sensor", "Signal",
         "Level", "Mode", "Status", "Config", "Timer", "Alarm", "Light", "Fan", "Zone",
         "Channel", "Stream", "Codec", "Buffer", "Account", "Token", "Update", "Package",
         "Service", "Client", "Request", "Response", "Event", "Record", "Entry", "Limit"]
VERBS = ["get", "set", "start", "stop", "reset", "query", "request", "cancel", "update",
         "enable", "disable", "register", "unregister", "open", "close", "read", "write",
         "subscribe", "notify", "select", "confirm", "load", "save", "apply"]
ADJECTIVES = ["current", "target", "max", "min", "default", "last", "next", "active", "total",
              "remaining", "pending", "local", "remote", "primary", "secondary"]
DOMAINS = ["vehicle", "media", "climate", "nav", "phone", "power", "body", "diag", "hmi",
           "audio", "radio", "seat", "light", "update", "connectivity", "security"]
WORDS = ("the value is reported in units of the signal and updated whenever the source changes "
         "a client may call this at any time the service answers with the last known state "
         "when no data is available the default applies see the system description for the "
         "timing requirements values outside the range are clamped by the provider").split()
RARE_WORDS = ["°C", "µs", "km/h", "Größe", "naïve", "→"]  # multi-byte UTF-8 in prose


@dataclass
class Stats:
    """What a generated text holds, for checking a loader against it."""

    interfaces: int = 0
    type_collections: int = 0
    methods: int = 0
    attributes: int = 0
    structures: int = 0
    typedefs: int = 0
    enumerations: int = 0
    enum_values: int = 0
    annotations: int = 0
    import_models: int = 0
    namespaces: int = 0

    def add(self, other: "Stats") -> None:
        for name in self.__dataclass_fields__:
            setattr(self, name, getattr(self, name) + getattr(other, name))


@dataclass
class _Writer:
    rng: random.Random
    full: bool  # commas between enumerators and CRLF line ends
    stats: Stats = field(default_factory=Stats)
    parts: list = field(default_factory=list)
    size: int = 0
    serial: int = 0
    indent: str = ""

    def __post_init__(self) -> None:
        self.indent = "\t" if self.rng.random() < 0.3 else "    "

    def line(self, depth: int, text: str = "") -> None:
        s = (self.indent * depth + text if text else "") + "\n"
        self.parts.append(s)
        self.size += len(s.encode("utf-8"))

    def unique(self, base: str) -> str:
        self.serial += 1
        return f"{base}{self.serial}"

    def prose(self, lo: int, hi: int) -> str:
        r = self.rng
        words = [r.choice(WORDS) for _ in range(r.randint(lo, hi))]
        if r.random() < 0.05:
            words.insert(r.randrange(len(words)), r.choice(RARE_WORDS))
        return " ".join(words)

    def annotation(self, depth: int, chance: float) -> None:
        r = self.rng
        if r.random() >= chance:
            return
        if r.random() < 0.7:
            self.line(depth, f"<** @description: {self.prose(3, 12)} **>")
            self.stats.annotations += 1
            return
        self.line(depth, f"<** @description: {self.prose(5, 10)}")
        self.line(depth + 4, self.prose(4, 10))
        if r.random() < 0.5:
            self.line(depth + 1, f"@author: {r.choice(NOUNS).lower()} team")
            self.stats.annotations += 1
        self.line(depth, "**>")
        self.stats.annotations += 1

    def comment(self, depth: int, chance: float) -> None:
        r = self.rng
        if r.random() >= chance:
            return
        if r.random() < 0.75:
            self.line(depth, f"// {self.prose(3, 9)}")
        else:
            self.line(depth, f"/* {self.prose(4, 9)}")
            self.line(depth, f" * {self.prose(4, 9)} */")

    def trailing(self) -> str:
        return f" // {self.prose(2, 5)}" if self.rng.random() < 0.1 else ""

    def type_ref(self, local: list) -> str:
        r = self.rng
        x = r.random()
        if local and x < 0.35:
            name = r.choice(local)
        elif x < 0.4:
            name = f"{r.choice(DOMAINS)}.types.{r.choice(NOUNS)}Type"
        else:
            name = r.choice(BASIC_TYPES)
        if r.random() < 0.12:
            name += "[]" if r.random() < 0.8 else " []"
        return name

    def field_name(self, used: set) -> str:
        r = self.rng
        while True:
            name = r.choice(ADJECTIVES) + r.choice(NOUNS)
            if name not in used:
                used.add(name)
                return name
            if len(used) > 40:
                return self.unique(name)

    def declarations(self, depth: int, local: list, lo: int, hi: int) -> None:
        used: set = set()
        for _ in range(self.rng.randint(lo, hi)):
            self.annotation(depth, 0.1)
            self.line(depth, f"{self.type_ref(local)} {self.field_name(used)}{self.trailing()}")

    def structure(self, depth: int, local: list) -> None:
        name = self.unique(self.rng.choice(NOUNS) + "Info")
        self.annotation(depth, 0.5)
        self.line(depth, f"struct {name} {{")
        self.declarations(depth + 1, local, 1, 6)
        self.line(depth, "}")
        local.append(name)
        self.stats.structures += 1

    def enumeration(self, depth: int, local: list) -> None:
        r = self.rng
        name = self.unique(r.choice(NOUNS) + "Kind")
        self.annotation(depth, 0.5)
        self.line(depth, f"enumeration {name} {{")
        count = r.randint(2, 10)
        style = r.random()
        value = 0
        for i in range(count):
            self.annotation(depth + 1, 0.08)
            text = f"{r.choice(NOUNS).upper()}_{i}"
            if style < 0.3:
                text += f" = {value}"
            elif style < 0.5:
                text += f" = 0x{value:02X}"
            elif style < 0.6 and r.random() < 0.5:
                text += f" = {value}"
            value += r.randint(1, 4)
            if self.full and i + 1 < count:
                text += ","
            self.line(depth + 1, text + self.trailing())
        self.line(depth, "}")
        local.append(name)
        self.stats.enumerations += 1
        self.stats.enum_values += count

    def typedef(self, depth: int, local: list) -> None:
        name = self.unique(self.rng.choice(NOUNS) + "Id")
        self.annotation(depth, 0.3)
        self.line(depth, f"typedef {name} is {self.type_ref(local)}{self.trailing()}")
        local.append(name)
        self.stats.typedefs += 1

    def attribute(self, depth: int, local: list) -> None:
        r = self.rng
        name = self.unique(r.choice(ADJECTIVES) + r.choice(NOUNS))
        self.annotation(depth, 0.6)
        self.line(depth, f"attribute {self.type_ref(local)} {name}{self.trailing()}")
        self.stats.attributes += 1

    def method(self, depth: int, local: list) -> None:
        r = self.rng
        name = self.unique(r.choice(VERBS) + r.choice(NOUNS))
        self.annotation(depth, 0.7)
        shape = r.random()
        if shape < 0.08:
            self.line(depth, f"method {name} {{ }}")
        else:
            self.line(depth, f"method {name} {{")
            if shape < 0.85:
                self.line(depth + 1, "in {")
                self.declarations(depth + 2, local, 1, 4)
                self.line(depth + 1, "}")
            if shape > 0.4:
                self.line(depth + 1, "out {")
                self.declarations(depth + 2, local, 1, 3)
                self.line(depth + 1, "}")
            self.line(depth, "}")
        self.stats.methods += 1

    def version(self, depth: int) -> None:
        r = self.rng
        if r.random() < 0.8:
            self.line(depth, f"version {{ major {r.randint(0, 9)} minor {r.randint(0, 30)} }}")
        else:
            self.line(depth, "version {")
            self.line(depth + 1, f"major {r.randint(0, 9)}")
            self.line(depth + 1, f"minor {r.randint(0, 30)}")
            self.line(depth, "}")

    def container(self, budget: int, interface: bool) -> None:
        """An interface, or a type collection; either one holds about `budget` bytes."""
        r = self.rng
        end = self.size + budget
        self.annotation(0, 0.8 if interface else 0.5)
        keyword, suffix = ("interface", "Service") if interface else ("typeCollection", "Types")
        self.line(0, f"{keyword} {self.unique(r.choice(NOUNS) + suffix)} {{")
        if r.random() < (0.9 if interface else 0.6):
            self.version(1)
        local: list = []
        if interface:
            members = [self.typedef, self.enumeration, self.structure, self.attribute,
                       self.method, self.method, self.method, self.attribute]
            # Types first, as people write them, then the rest in any order.
            for builder in (self.typedef, self.enumeration, self.structure):
                if r.random() < 0.6:
                    self.line(0)
                    builder(1, local)
        else:
            members = [self.typedef, self.structure, self.structure, self.enumeration]
        # A type collection needs one member to be worth writing; an interface may be empty.
        while self.size < end or not (interface or local):
            self.line(0)
            self.comment(1, 0.15 if interface else 0.1)
            r.choice(members)(1, local)
        self.line(0, "}")
        if interface:
            self.stats.interfaces += 1
        else:
            self.stats.type_collections += 1

    def file(self, target: int, package: str, imports: list) -> None:
        r = self.rng
        self.comment(0, 0.7)
        self.line(0, f"package {package}")
        self.line(0)
        for path in imports:
            if r.random() < 0.4:
                self.line(0, f'import model "{path}"')
                self.stats.import_models += 1
            else:
                ns = f"{r.choice(DOMAINS)}.{r.choice(DOMAINS)}.{r.choice(NOUNS)}Types"
                self.line(0, f'import {ns}.* from "{path}"')
                self.stats.namespaces += 1
        while True:
            self.line(0)
            remaining = target - self.size
            budget = max(300, min(remaining, r.randint(2_000, 12_000)))
            self.container(budget, interface=r.random() >= 0.25)
            if self.size >= target - 150:
                break

    def text(self) -> str:
        s = "".join(self.parts)
        return s.replace("\n", "\r\n") if self.full else s


def generate(size: int, seed: int, full: bool = False, imports: list | None = None,
             package: str | None = None) -> tuple[str, Stats]:
    """A text of about `size` bytes (exactly one package, at least one interface or collection)."""
    rng = random.Random(seed)
    w = _Writer(rng, full)
    if package is None:
        package = f"org.example.{rng.choice(DOMAINS)}.{rng.choice(DOMAINS)}{seed}"
    if imports is None:
        imports = [f"../common/{rng.choice(NOUNS)}Types.fidl" for _ in range(rng.randint(0, 4))]
    w.file(size, package, imports)
    return w.text(), w.stats


def write_project(root: Path, files: int, seed: int, full: bool = False) -> tuple[int, Stats]:
    """A directory tree of `files` files of about 1 KB to 25 KB; returns (total bytes, stats)."""
    rng = random.Random(seed)
    total = 0
    stats = Stats()
    names = [f"{rng.choice(DOMAINS)}/{rng.choice(NOUNS)}{i}.fidl" for i in range(files)]
    for i, rel in enumerate(names):
        size = int(min(25_000, max(1_000, rng.lognormvariate(8.7, 0.6))))
        imports = [os.path.relpath(rng.choice(names), os.path.dirname(rel))
                   for _ in range(rng.randint(0, 3))]
        domain = rel.split("/")[0]
        text, s = generate(size, seed * 100_003 + i, full, imports,
                           f"org.example.{domain}.unit{i}")
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        data = text.encode("utf-8")
        path.write_bytes(data)
        total += len(data)
        stats.add(s)
    return total, stats


def write_standard(out: Path, sizes: dict, project_files: int, seed: int = 1,
                   full: bool = False) -> dict:
    """The standard inputs under `out`; returns {name: path} for files and "project"."""
    out.mkdir(parents=True, exist_ok=True)
    made = {}
    for k, (name, size) in enumerate(sizes.items()):
        path = out / f"gen_{name}.fidl"
        text, _ = generate(size, seed + k, full)
        path.write_bytes(text.encode("utf-8"))
        made[name] = path
    project = out / "project"
    if project.exists():
        for p in sorted(project.rglob("*"), reverse=True):
            p.unlink() if p.is_file() else p.rmdir()
    write_project(project, project_files, seed, full)
    made["project"] = project
    return made


def main(argv: list | None = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", type=Path, help="write the standard inputs into this directory")
    ap.add_argument("--size", type=int, help="write one text of about this many bytes to stdout")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--project-files", type=int, default=PROJECT_FILES)
    ap.add_argument("--dialect", choices=["common", "full"], default="common",
                    help="common: accepted by pyfranca too; full: adds commas and CRLF")
    args = ap.parse_args(argv)
    full = args.dialect == "full"
    if args.size is not None:
        text, _ = generate(args.size, args.seed, full)
        sys.stdout.buffer.write(text.encode("utf-8"))
        return 0
    if args.out is None:
        ap.error("give --out DIR or --size N")
    for name, path in write_standard(args.out, STANDARD_SIZES, args.project_files, args.seed,
                                     full).items():
        print(f"{name}: {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
