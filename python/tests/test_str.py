"""str() of the class instances: the whole value as multi-line pretty text."""

import textwrap

import quellmoor
from quellmoor import FidlFile


def interface_of(body):
    return FidlFile.new_from_string("package a\ninterface I {\n" + body + "\n}\n").interfaces[0]


def text(block):
    return textwrap.dedent(block).strip("\n")


def test_version():
    version = interface_of("version { major 1 minor 0 }").version
    assert str(version) == text(
        """
        FidlVersion {
            major: Some(
                1,
            ),
            minor: Some(
                0,
            ),
        }
        """
    )


def test_annotation_with_quote_apostrophe_and_line_feed():
    annotation = interface_of('<** @description: Returns the user\'s "id"\n**>\nattribute UInt8 x').attributes[0].annotations[0]
    assert str(annotation) == text(
        """
        FidlAnnotation {
            name: "description",
            contents: " Returns the user's \\"id\\"\\n",
        }
        """
    )


def test_structure():
    structure = interface_of("struct Point {\n Int32 x\n}").structures[0]
    assert str(structure) == text(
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
        """
    )


def test_file_from_a_string():
    assert str(FidlFile.new_from_string("package org.example")) == text(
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
        """
    )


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


def test_enumeration_values_and_unicode():
    enumeration = interface_of(
        "enumeration E {\n <** @note: grüße **>\n A = 0x1F\n B = 18446744073709551615\n C\n}"
    ).enumerations[0]
    assert str(enumeration) == text(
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

    import pytest

    py_tp_str = 70
    get_slot = ctypes.pythonapi.PyType_GetSlot
    get_slot.restype = ctypes.c_void_p
    get_slot.argtypes = [ctypes.py_object, ctypes.c_int]
    slot = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.py_object)(get_slot(quellmoor.FidlPackage, py_tp_str))
    with pytest.raises(TypeError) as info:
        slot(FidlFile.new_from_string("package a"))
    assert str(info.value) == "'FidlFile' object cannot be converted to 'FidlPackage'"
    assert slot(FidlFile.new_from_string("package a").package).startswith("FidlPackage {")
