"""The text shapes that the benchmarks measure: one generator per shape, shape(size) -> text.

shapes.py times and measures every shape through the module; parser_peaks.py measures the parser
alone on them and digests their trees. Each text stays within `size` bytes. Shapes of millions of
tiny elements are the point: they make the most nodes, model records and class values per byte.
"""

from __future__ import annotations

import gen_fidl

TC = "package a\ntypeCollection t {\n"
IF = "package a\ninterface i {\n"


def base36(i: int) -> str:
    digits = "0123456789abcdefghijklmnopqrstuvwxyz"
    out = ""
    while True:
        i, r = divmod(i, 36)
        out = digits[r] + out
        if i == 0:
            return out


def repeat_to(size: int, head: str, item, tail: str) -> str:
    """head, then item(i) for i = 0, 1, ... while the text stays within size, then tail."""
    parts, n, i = [head], len(head) + len(tail), 0
    while True:
        piece = item(i)
        if n + len(piece) > size:
            break
        parts.append(piece)
        n += len(piece)
        i += 1
    parts.append(tail)
    return "".join(parts)


def _in(head: str, item, tail: str):
    return lambda size: repeat_to(size, head, item, tail)


def in_enum(item):
    return _in(TC + "enumeration E {\n", item, "}\n}\n")


def in_tc(item):
    return _in(TC, item, "}\n")


def in_if(item):
    return _in(IF, item, "}\n")


def in_struct(item):
    return _in(TC + "struct S {\n", item, "}\n}\n")


def realistic(size: int) -> str:
    return gen_fidl.generate(size, seed=1)[0]


def dotted(head: str, tail: str):
    return lambda size: head + "a." * max(0, (size - len(head) - len(tail) - 1) // 2) + "a" + tail


def annotation_blocks(per_block: int):
    return in_enum(lambda i: "<**" + "@a:x" * per_block + f"**>V{i}\n")


SHAPES = {
    "realistic": realistic,
    # Declarations of few bytes each.
    "dotted_package": dotted("package ", "\n"),
    "dotted_import": dotted("package p\nimport ", '.* from "x.fidl"\n'),
    "dotted_typedef": dotted(TC + "typedef t is ", "\n}\n"),
    "short_enum": in_enum(lambda i: "v" + base36(i) + "\n"),
    "duplicate_enum": in_enum(lambda i: "A\n"),
    "duplicate_enum_comma": in_enum(lambda i: "A,"),
    "tiny_structs": in_tc(lambda i: "struct s" + base36(i) + " { UInt8 a }\n"),
    "empty_structs": in_tc(lambda i: f"struct s{i}{{}}\n"),
    "empty_enums": in_tc(lambda i: f"enumeration e{i}{{}}\n"),
    "tiny_typedefs": in_tc(lambda i: "typedef t" + base36(i) + " is UInt8\n"),
    "array_typedefs": in_tc(lambda i: f"typedef t{i} is a[]\n"),
    "tiny_interfaces": _in("package p\n", lambda i: "interface i" + base36(i) + "{}\n", ""),
    "versioned_interfaces": _in("package a\n",
                                lambda i: f"interface i{i}{{version{{major 1 minor 0}}}}\n", ""),
    "tiny_collections": _in("package p\n", lambda i: "typeCollection t" + base36(i) + "{}\n", ""),
    "tiny_methods": in_if(lambda i: "method m" + base36(i) + "{}\n"),
    "empty_methods": in_if(lambda i: "method m" + base36(i) + "{in{}out{}}\n"),
    "nested_methods": in_if(lambda i: f"method m{i}{{in{{a.b[]x}}out{{c y}}}}\n"),
    "attributes": in_if(lambda i: "attribute a b" + base36(i) + "\n"),
    "tiny_fields": _in(IF + "struct S {\n", lambda i: "A f" + base36(i) + "\n", "}\n}\n"),
    "array_fields": in_struct(lambda i: f"a[]b{i}\n"),
    "dense_array_fields": in_struct(lambda i: "a[]b "),
    "dotted_fields": in_struct(lambda i: "a." * 20 + f"a b{i}\n"),
    "import_models": _in("package p\n", lambda i: 'import model "x"\n', ""),
    "import_namespaces": _in("package p\n", lambda i: 'import a.* from "x"\n', ""),
    # Annotations: one per element, blocks of many, blocks just under and over the size at which
    # a list takes a chunk of its own, and entries with no content.
    "annotated_enum": in_enum(lambda i: "<**@a:x**>v" + base36(i) + "\n"),
    "annotated_fields": in_struct(lambda i: "<**@a:x**>a b" + base36(i) + "\n"),
    "annotated_enumerators": in_enum(lambda i: f"<**@a:**>V{i}\n"),
    "annotations": annotation_blocks(1000),
    "annotations_51": annotation_blocks(51),
    "annotations_52": annotation_blocks(52),
    "annotations_8": annotation_blocks(8),
    "dense_annotations": in_enum(lambda i: "<**" + "@a:x" * 1000 + "**>A\n"),
    "empty_annotations": in_enum(lambda i: "<**" + "@a:" * 1000 + f"**>V{i}\n"),
    # Numbers: many parser nodes per byte.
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
    # Comments, long texts and blanks: few nodes per byte.
    "long_annotation": _in("package p\n<** @description: ", lambda i: "word ",
                           "**>\ninterface I { }\n"),
    "long_import": _in('package p\nimport model "', lambda i: "dir/", 'x.fidl"\n'),
    "line_comments": _in("package p\n", lambda i: "// a short line comment\n", ""),
    "tiny_comments": _in("package a\n", lambda i: "//\n", ""),
    "tiny_multiline": _in("package a\n", lambda i: "/**/", "\n"),
    "comment_tails": in_enum(lambda i: f"V{i}//\n"),
    "block_comment": _in("package p\n/*", lambda i: " text", " */\n"),
    "blanks": lambda size: "package a\n" + " " * max(0, size - 10),
}

# The shapes that the model refuses (a repeated name, a number that is not an integer, an
# annotation with a name and no content); the rest load.
REFUSED = {
    "duplicate_enum", "duplicate_enum_comma", "dense_array_fields", "annotated_enumerators",
    "dense_annotations", "empty_annotations", "exponent_chains", "exponent_chains_blank",
    "full_numbers", "signed_numbers", "dense_numbers", "dense_signed", "dense_spaced_signs",
    "dense_commented_signs", "dense_floats", "dense_exponents", "dense_hex",
}
