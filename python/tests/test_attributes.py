"""What every attribute reads: its Python type and value, fresh on each read."""

import pathlib

import pytest

import quellmoor


class Objs:
    """A list of instances of one class, identified by their names (or counted)."""

    def __init__(self, cls, names):
        self.cls = cls
        self.names = names

    def check(self, value):
        assert type(value) is list
        assert all(type(item) is getattr(quellmoor, self.cls) for item in value)
        if isinstance(self.names, int):
            assert len(value) == self.names
        else:
            assert [item.name for item in value] == self.names


class Obj:
    def __init__(self, cls):
        self.cls = cls

    def check(self, value):
        assert type(value) is getattr(quellmoor, self.cls)


class PathOf:
    def __init__(self, text):
        self.text = text

    def check(self, value):
        assert isinstance(value, pathlib.Path)
        assert str(value) == self.text


F = "f"
T = "f.type_collections[0]"
I = "f.interfaces[0]"
# Owner expression, class, attribute, expectation: every attribute of every class once.
ATTRIBUTES = [
    (F, "FidlFile", "file_path", None),
    (F, "FidlFile", "package", Obj("FidlPackage")),
    (F, "FidlFile", "namespaces", Objs("FidlImportNamespace", 1)),
    (F, "FidlFile", "import_models", Objs("FidlImportModel", 1)),
    (F, "FidlFile", "interfaces", Objs("FidlInterface", ["Player"])),
    (F, "FidlFile", "type_collections", Objs("FidlTypeCollection", ["Types"])),
    (T, "FidlTypeCollection", "annotations", Objs("FidlAnnotation", ["description"])),
    (T, "FidlTypeCollection", "name", "Types"),
    (T, "FidlTypeCollection", "version", None),
    (T, "FidlTypeCollection", "typedefs", Objs("FidlTypeDef", ["Name"])),
    (T, "FidlTypeCollection", "structures", Objs("FidlStructure", ["Empty"])),
    (T, "FidlTypeCollection", "enumerations", Objs("FidlEnumeration", ["Kind"])),
    (I, "FidlInterface", "annotations", Objs("FidlAnnotation", ["description"])),
    (I, "FidlInterface", "name", "Player"),
    (I, "FidlInterface", "version", Obj("FidlVersion")),
    (I, "FidlInterface", "attributes", Objs("FidlAttribute", ["volume"])),
    (I, "FidlInterface", "structures", Objs("FidlStructure", ["Point"])),
    (I, "FidlInterface", "typedefs", Objs("FidlTypeDef", ["Ids"])),
    (I, "FidlInterface", "methods", Objs("FidlMethod", ["play"])),
    (I, "FidlInterface", "enumerations", Objs("FidlEnumeration", ["State"])),
    (I + ".version", "FidlVersion", "major", 4294967295),
    (I + ".version", "FidlVersion", "minor", 0),
    (I + ".annotations[0]", "FidlAnnotation", "name", "description"),
    (I + ".annotations[0]", "FidlAnnotation", "contents", " The player "),
    (I + ".attributes[0]", "FidlAttribute", "annotations", Objs("FidlAnnotation", ["unit"])),
    (I + ".attributes[0]", "FidlAttribute", "name", "volume"),
    (I + ".attributes[0]", "FidlAttribute", "type_name", "UInt8[]"),
    (I + ".structures[0]", "FidlStructure", "annotations", Objs("FidlAnnotation", [])),
    (I + ".structures[0]", "FidlStructure", "name", "Point"),
    (I + ".structures[0]", "FidlStructure", "contents", Objs("FidlVariableDeclaration", ["x", "y"])),
    (I + ".structures[0].contents[0]", "FidlVariableDeclaration", "annotations",
     Objs("FidlAnnotation", ["unit"])),
    (I + ".structures[0].contents[0]", "FidlVariableDeclaration", "name", "x"),
    (I + ".structures[0].contents[0]", "FidlVariableDeclaration", "type_name", "Int32"),
    (I + ".structures[0].contents[0]", "FidlVariableDeclaration", "is_array", True),
    (I + ".typedefs[0]", "FidlTypeDef", "annotations", Objs("FidlAnnotation", [])),
    (I + ".typedefs[0]", "FidlTypeDef", "name", "Ids"),
    (I + ".typedefs[0]", "FidlTypeDef", "type_name", "UInt32"),
    (I + ".typedefs[0]", "FidlTypeDef", "is_array", True),
    (I + ".methods[0]", "FidlMethod", "annotations", Objs("FidlAnnotation", ["description"])),
    (I + ".methods[0]", "FidlMethod", "name", "play"),
    (I + ".methods[0]", "FidlMethod", "input_parameters", Objs("FidlVariableDeclaration", ["speed"])),
    (I + ".methods[0]", "FidlMethod", "output_parameters", Objs("FidlVariableDeclaration", ["ok"])),
    (I + ".enumerations[0]", "FidlEnumeration", "annotations", Objs("FidlAnnotation", [])),
    (I + ".enumerations[0]", "FidlEnumeration", "name", "State"),
    (I + ".enumerations[0]", "FidlEnumeration", "values", Objs("FidlEnumValue", ["IDLE", "BIG", "NONE"])),
    (I + ".enumerations[0].values[0]", "FidlEnumValue", "annotations", Objs("FidlAnnotation", ["note"])),
    (I + ".enumerations[0].values[0]", "FidlEnumValue", "name", "IDLE"),
    (I + ".enumerations[0].values[0]", "FidlEnumValue", "value", 31),
    ("f.import_models[0]", "FidlImportModel", "file_path", PathOf(".")),
    ("f.namespaces[0]", "FidlImportNamespace", "from_", PathOf("types/it's.fidl")),
    ("f.namespaces[0]", "FidlImportNamespace", "imports", ["org", "example", "types"]),
    ("f.namespaces[0]", "FidlImportNamespace", "wildcard", True),
    ("f.package", "FidlPackage", "path", ["org", "example"]),
]


def test_the_table_covers_every_attribute():
    listed = {(cls, attr) for _, cls, attr, _ in ATTRIBUTES}
    defined = {
        (name, attr)
        for name in quellmoor.__all__[2:]
        for attr, v in vars(getattr(quellmoor, name)).items()
        if type(v).__name__ == "getset_descriptor"
    }
    assert listed == defined


@pytest.mark.parametrize(
    "owner, cls, attr, expected", ATTRIBUTES, ids=[f"{c}.{a}" for _, c, a, _ in ATTRIBUTES]
)
def test_attribute(sample, owner, cls, attr, expected):
    obj = eval(owner, {"f": sample})
    assert type(obj) is getattr(quellmoor, cls)
    value = getattr(obj, attr)
    if hasattr(expected, "check"):
        expected.check(value)
    else:
        assert type(value) is type(expected)
        assert value == expected


def test_unsigned_limits_and_absent_values(sample):
    values = sample.interfaces[0].enumerations[0].values
    assert values[1].value == 18446744073709551615
    assert values[2].value is None
    assert sample.type_collections[0].enumerations[0].values[0].value == 0


def test_flags_are_the_bool_singletons(sample):
    structure = sample.interfaces[0].structures[0]
    assert structure.contents[0].is_array is True
    assert structure.contents[1].is_array is False
    assert sample.type_collections[0].typedefs[0].is_array is False
    assert sample.namespaces[0].wildcard is True


def test_every_read_builds_new_objects(sample):
    first, second = sample.interfaces, sample.interfaces
    assert first is not second
    assert first[0] is not second[0]
    assert first != second
    empty = sample.interfaces[0].structures[0].annotations
    assert empty == [] and empty is not sample.interfaces[0].structures[0].annotations
    assert sample.package is not sample.package
    assert sample.namespaces[0].imports is not sample.namespaces[0].imports
    path = sample.namespaces[0]
    assert path.from_ is not path.from_
    # A copy read out lives on after its source is gone.
    version = quellmoor.FidlFile.new_from_string("package a\ninterface X { version { major 3 minor 4 } }").interfaces[0].version
    assert (version.major, version.minor) == (3, 4)
    # So do texts and lists long enough to need memory of their own.
    method = quellmoor.FidlFile.new_from_string(
        "package a\ninterface AnInterfaceWithALongName {\n"
        "<** @description: an annotation long enough to need its own memory **>\n"
        "method aMethodWithALongName { in { UInt32 aParameterWithALongName } } }"
    ).interfaces[0].methods[0]
    assert method.name == "aMethodWithALongName"
    assert method.annotations[0].contents == " an annotation long enough to need its own memory "
    assert method.input_parameters[0].name == "aParameterWithALongName"
    assert "aParameterWithALongName" in str(method)


def test_file_path_of_a_string_is_none(sample):
    assert sample.file_path is None



def test_pathlib_that_cannot_be_imported_is_tried_again(run_python):
    out = run_python(
        """
        import sys
        import quellmoor
        f = quellmoor.FidlFile.new_from_string('package a\\nimport model "x/y.fidl"\\n')
        saved = sys.modules.pop("pathlib", None)
        sys.modules["pathlib"] = None
        try:
            f.import_models[0].file_path
        except ImportError:
            print("ImportError")
        del sys.modules["pathlib"]
        if saved is not None:
            sys.modules["pathlib"] = saved
        import pathlib
        p = f.import_models[0].file_path
        print(isinstance(p, pathlib.Path), p)
        """
    )
    assert out == "ImportError\nTrue x/y.fidl\n"


def test_replaced_path_class_is_called_until_the_first_read_caches_it(run_python):
    out = run_python(
        """
        import pathlib
        import quellmoor
        f = quellmoor.FidlFile.new_from_string('package a\\nimport a.b.* from "t\\'s.fidl"\\n')
        original = pathlib.Path
        pathlib.Path = lambda text: ("replaced", text)
        print(f.namespaces[0].from_)
        pathlib.Path = original
        print(f.namespaces[0].from_)
        """
    )
    assert out == "('replaced', \"t's.fidl\")\n('replaced', \"t's.fidl\")\n"


def test_path_class_that_raises(run_python):
    out = run_python(
        """
        import pathlib
        import quellmoor
        f = quellmoor.FidlFile.new_from_string('package a\\nimport model "m.fidl"\\n')
        def refuse(text):
            raise KeyError(text)
        pathlib.Path = refuse
        try:
            f.import_models[0].file_path
        except KeyError as e:
            print("KeyError", e)
        """
    )
    assert out == "KeyError 'm.fidl'\n"
