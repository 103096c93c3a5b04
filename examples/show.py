"""Loads the example project and prints what it holds.

    python3 examples/show.py [directory]

Without an argument it loads examples/project beside this script.
"""

import pathlib
import sys

import quellmoor


def version_text(version):
    if version is None:
        return "no version"
    return f"version {version.major}.{version.minor}"


def declarations(declarations):
    return ", ".join(
        f"{d.type_name}{'[]' if d.is_array else ''} {d.name}" for d in declarations
    )


def show_types(scope, indent):
    for typedef in scope.typedefs:
        suffix = "[]" if typedef.is_array else ""
        print(f"{indent}typedef {typedef.name} is {typedef.type_name}{suffix}")
    for structure in scope.structures:
        print(f"{indent}struct {structure.name} {{ {declarations(structure.contents)} }}")
    for enumeration in scope.enumerations:
        values = ", ".join(
            v.name if v.value is None else f"{v.name} = {v.value}" for v in enumeration.values
        )
        print(f"{indent}enumeration {enumeration.name} {{ {values} }}")


def show_annotations(element, indent):
    for annotation in element.annotations:
        print(f"{indent}@{annotation.name}: {annotation.contents.strip()}")


def show_file(fidl):
    print(f"== {fidl.file_path}")
    if fidl.package is not None:
        print("package", ".".join(fidl.package.path))
    for namespace in fidl.namespaces:
        wildcard = ".*" if namespace.wildcard else ""
        print(f"import {'.'.join(namespace.imports)}{wildcard} from {namespace.from_}")
    for model in fidl.import_models:
        print(f"import model {model.file_path}")
    for collection in fidl.type_collections:
        show_annotations(collection, "  ")
        print(f"  typeCollection {collection.name} ({version_text(collection.version)})")
        show_types(collection, "    ")
    for interface in fidl.interfaces:
        show_annotations(interface, "  ")
        print(f"  interface {interface.name} ({version_text(interface.version)})")
        for attribute in interface.attributes:
            print(f"    attribute {attribute.type_name} {attribute.name}")
        for method in interface.methods:
            show_annotations(method, "    ")
            print(
                f"    method {method.name}"
                f" in ({declarations(method.input_parameters)})"
                f" out ({declarations(method.output_parameters)})"
            )
        show_types(interface, "    ")


def main():
    here = pathlib.Path(__file__).resolve().parent
    directory = sys.argv[1] if len(sys.argv) > 1 else here / "project"
    files = quellmoor.load_fidl_project(directory)
    for fidl in files:
        show_file(fidl)
        print()
    if files:
        print("str() of the first file's package:")
        print(files[0].package)


if __name__ == "__main__":
    main()
