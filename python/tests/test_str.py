"""str() of the class instances: the whole value as multi-line pretty text."""

import textwrap

import pytest

import quellmoor
from quellmoor import FidlFile


def interface(body):
    return "package a\ninterface I {\n" + body + "\n}\n"


def text(block):
    return textwrap.dedent(block).strip("\n")


# Each row: what it shows, the text loaded, the value read from it, and its str().
STR_CASES = [
    (
        "version",
        interface("version { major 1 minor 0 }"),
        lambda f: f.interfaces[0].version,
        """
        FidlVersion {
            major: Some(
                1,
            ),
            minor: Some(
                0,
            ),
        }
        """,
    ),
    (
        "annotation with quote, apostrophe and line feed",
        interface('<** @description: Returns the user\'s "id"\n**>\nattribute UInt8 x'),
        lambda f: f.interfaces[0].attributes[0].annotations[0],
        """
        FidlAnnotation {
            name: "description",
            contents: " Returns the user's \\"id\\"\\n",
        }
        """,
    ),
    (
        "structure",
        interface("struct Point {\n Int32 x\n}"),
        lambda f: f.interfaces[0].structures[0],
        """
        FidlStructure {
            annotations: [],
            name: "Point",
            contents: [
                FidlVariableDeclaration {
                    annotations: [],
                    name: "x",
                    type_name: "Int32",
                    is_array: false,
                },
            ],
        }
        """,
    ),
    (
        "file from a string",
        "package org.example",
        lambda f: f,
        """
        FidlFile {
            file_path: None,
            package: Some(
                FidlPackage {
                    path: [
                        "org",
                        "example",
                    ],
                },
            ),
            namespaces: [],
            import_models: [],
            interfaces: [],
            type_collections: [],
        }
        """,
    ),
    (
        "enumeration values and unicode",
        interface(
            "enumeration E {\n <** @note: grüße **>\n A = 0x1F\n B = 18446744073709551615\n C\n}"
        ),
        lambda f: f.interfaces[0].enumerations[0],
        """
        FidlEnumeration {
            annotations: [],
            name: "E",
            values: [
                FidlEnumValue {
                    annotations: [
                        FidlAnnotation {
                            name: "note",
                            contents: " grüße ",
                        },
                    ],
                    name: "A",
                    value: Some(
                        31,
                    ),
                },
                FidlEnumValue {
                    annotations: [],
                    name: "B",
                    value: Some(
                        18446744073709551615,
                    ),
                },
                FidlEnumValue {
                    annotations: [],
                    name: "C",
                    value: None,
                },
            ],
        }
        """,
    ),
]


@pytest.mark.parametrize(
    "source, read, expected", [c[1:] for c in STR_CASES], ids=[c[0] for c in STR_CASES]
)
def test_str(source, read, expected):
    assert str(read(FidlFile.new_from_string(source))) == text(expected)


def test_paths_escape_the_apostrophe_and_strings_do_not(tmp_path):
    path = tmp_path / "it's.fidl"
    path.write_text('package a\nimport a.b.* from "it\'s.fidl"\nimport model "it\'s.fidl"\n')
    loaded = FidlFile(str(path))
    assert f'    file_path: Some(\n        "{path}",\n    ),' in str(loaded)
    assert str(loaded.import_models[0]) == 'FidlImportModel {\n    file_path: "it\\\'s.fidl",\n}'
    assert str(loaded.namespaces[0]) == text(
        """
        FidlImportNamespace {
            from_: "it\\'s.fidl",
            imports: [
                "a",
                "b",
            ],
            wildcard: true,
        }
        """
    )


def test_interface_orders_structures_before_typedefs_and_collection_the_reverse(sample):
    interface = str(sample.interfaces[0])
    assert interface.index("\n    structures:") < interface.index("\n    typedefs:")
    collection = str(sample.type_collections[0])
    assert collection.index("\n    typedefs:") < collection.index("\n    structures:")
    assert "version: Some(\n        FidlVersion {\n            major: Some(\n                4294967295," in interface


def test_every_class_renders_and_str_is_fresh(instances):
    for name, obj in instances.items():
        first, second = str(obj), str(obj)
        assert first == second and first is not second
        assert first.startswith(name + " {\n") and first.endswith("}")
        assert format(obj) == first and f"{obj}" == first


def test_str_slot_called_directly_checks_the_type():
    import ctypes

    py_tp_str = 70
    get_slot = ctypes.pythonapi.PyType_GetSlot
    get_slot.restype = ctypes.c_void_p
    get_slot.argtypes = [ctypes.py_object, ctypes.c_int]
    slot = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.py_object)(get_slot(quellmoor.FidlPackage, py_tp_str))
    with pytest.raises(TypeError) as info:
        slot(FidlFile.new_from_string("package a"))
    assert str(info.value) == "'FidlFile' object cannot be converted to 'FidlPackage'"
    assert slot(FidlFile.new_from_string("package a").package).startswith("FidlPackage {")
