"""The module frame: its names, the fifteen classes and what they refuse."""


import pytest

import quellmoor

CLASSES = [
    "FidlFile",
    "FidlTypeCollection",
    "FidlInterface",
    "FidlVersion",
    "FidlAnnotation",
    "FidlAttribute",
    "FidlStructure",
    "FidlVariableDeclaration",
    "FidlTypeDef",
    "FidlMethod",
    "FidlEnumeration",
    "FidlEnumValue",
    "FidlImportModel",
    "FidlImportNamespace",
    "FidlPackage",
]
WITHOUT_CONSTRUCTOR = [name for name in CLASSES if name != "FidlFile"]



def test_all_lists_functions_then_classes_in_order():
    assert quellmoor.__all__ == ["_respond_42", "load_fidl_project"] + CLASSES
    for name in quellmoor.__all__:
        assert hasattr(quellmoor, name)


def test_respond_42():
    assert quellmoor._respond_42() == 42
    assert quellmoor._respond_42.__module__ == "quellmoor"
    with pytest.raises(TypeError):
        quellmoor._respond_42(1)


@pytest.mark.parametrize("name", CLASSES)
def test_class_names_and_module(name):
    cls = getattr(quellmoor, name)
    assert (cls.__module__, cls.__name__, cls.__qualname__) == ("quellmoor", name, name)


@pytest.mark.parametrize("name", WITHOUT_CONSTRUCTOR)
@pytest.mark.parametrize("args", [(), ("x",), (1, 2)])
def test_no_constructor(name, args):
    with pytest.raises(TypeError) as info:
        getattr(quellmoor, name)(*args)
    assert str(info.value) == f"No constructor defined for {name}"


@pytest.mark.parametrize("name", CLASSES)
def test_no_subclassing(name):
    with pytest.raises(TypeError):
        type("Sub", (getattr(quellmoor, name),), {})


@pytest.mark.parametrize("name", CLASSES)
def test_instances_are_read_only(instances, name):
    obj = instances[name]
    assert type(obj) is getattr(quellmoor, name)
    attribute = next(n for n, v in vars(type(obj)).items() if type(v).__name__ == "getset_descriptor")
    with pytest.raises(AttributeError):
        setattr(obj, attribute, None)
    with pytest.raises(AttributeError):
        delattr(obj, attribute)
    with pytest.raises(AttributeError):
        obj.something_new = 1
    assert not hasattr(obj, "__dict__")


def test_docs():
    assert quellmoor.FidlInterface.name.__doc__ == ""
    assert quellmoor.FidlAnnotation.__doc__ is None
    assert quellmoor.FidlFile.new_from_string.__text_signature__ == "(file_string)"
    assert quellmoor.load_fidl_project.__text_signature__ == "(dir)"


def test_new_from_string_is_static(sample):
    assert sample.new_from_string("package a").file_path is None
    assert quellmoor.FidlFile.new_from_string(file_string="package a").package.path == ["a"]


def test_repr_is_the_default(sample):
    assert repr(sample).startswith("<quellmoor.FidlFile object at 0x")


def test_second_initialisation_is_refused(run_python):
    out = run_python(
        """
        import sys
        import quellmoor
        first = quellmoor
        del sys.modules["quellmoor"]
        try:
            import quellmoor
        except ImportError:
            print("refused")
        print(first._respond_42(), first.FidlFile.new_from_string("package a").package.path)
        """
    )
    assert out == "refused\n42 ['a']\n"


def test_instances_release_their_class(sample):
    # Each instance holds one reference to its class and gives it back when it goes.
    import sys

    before = {name: sys.getrefcount(getattr(quellmoor, name)) for name in CLASSES}
    held = [sample.interfaces for _ in range(10)] + [quellmoor.FidlFile.new_from_string("package a")]
    assert sys.getrefcount(quellmoor.FidlInterface) > before["FidlInterface"]
    del held
    assert {name: sys.getrefcount(getattr(quellmoor, name)) for name in CLASSES} == before
