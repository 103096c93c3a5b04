// The pretty text of every model type that has one, fields in their declared order.
#include "quellmoor/collect/model.h"
#include "quellmoor/collect/pretty.h"

namespace quellmoor::collect {

using pretty::Record;

// Unlike the other records here, an Annotation's text has no positions: only its name and
// contents.
void Annotation::fmt_debug(std::string& out, unsigned depth) const {
  Record(out, "Annotation", depth).field("name", name).field("contents", contents).finish();
}

// Each record is written through a chain of field calls ending in finish. The label strings, not
// the member names, appear in the output, so renaming a member alone leaves the text unchanged.
void Version::fmt_debug(std::string& out, unsigned depth) const {
  Record(out, "Version", depth)
      .field("start_position", start_position)
      .field("end_position", end_position)
      .field("major", major)
      .field("minor", minor)
      .finish();
}

// The value is printed as stored, after the annotations and the name.
void EnumValue::fmt_debug(std::string& out, unsigned depth) const {
  Record(out, "EnumValue", depth)
      .field("start_position", start_position)
      .field("end_position", end_position)
      .field("annotations", annotations)
      .field("name", name)
      .field("value", value)
      .finish();
}

// The values list comes last, after the name it belongs to.
void Enumeration::fmt_debug(std::string& out, unsigned depth) const {
  Record(out, "Enumeration", depth)
      .field("start_position", start_position)
      .field("end_position", end_position)
      .field("annotations", annotations)
      .field("name", name)
      .field("values", values)
      .finish();
}

// The order type_n, name, is_array follows the declared fields; changing it changes every method's
// parameter text as well.
void VariableDeclaration::fmt_debug(std::string& out, unsigned depth) const {
  Record(out, "VariableDeclaration", depth)
      .field("start_position", start_position)
      .field("end_position", end_position)
      .field("annotations", annotations)
      .field("type_n", type_n)
      .field("name", name)
      .field("is_array", is_array)
      .finish();
}

// Structure fields are printed under the label contents.
void Structure::fmt_debug(std::string& out, unsigned depth) const {
  Record(out, "Structure", depth)
      .field("start_position", start_position)
      .field("end_position", end_position)
      .field("annotations", annotations)
      .field("name", name)
      .field("contents", contents)
      .finish();
}

// TypeDef puts the name before type_n, while VariableDeclaration puts type_n first.
void TypeDef::fmt_debug(std::string& out, unsigned depth) const {
  Record(out, "TypeDef", depth)
      .field("start_position", start_position)
      .field("end_position", end_position)
      .field("annotations", annotations)
      .field("name", name)
      .field("type_n", type_n)
      .field("is_array", is_array)
      .finish();
}

// Attribute has type_n but no is_array label.
void Attribute::fmt_debug(std::string& out, unsigned depth) const {
  Record(out, "Attribute", depth)
      .field("start_position", start_position)
      .field("end_position", end_position)
      .field("annotations", annotations)
      .field("name", name)
      .field("type_n", type_n)
      .finish();
}

// Input parameters are printed before output parameters, regardless of their order in the source.
void Method::fmt_debug(std::string& out, unsigned depth) const {
  Record(out, "Method", depth)
      .field("start_position", start_position)
      .field("end_position", end_position)
      .field("annotations", annotations)
      .field("name", name)
      .field("input_parameters", input_parameters)
      .field("output_parameters", output_parameters)
      .finish();
}

// ModelError's duplicate messages embed these records at depth 0, so any layout change here also
// changes those messages. Interface prints structures before typedefs.
void Interface::fmt_debug(std::string& out, unsigned depth) const {
  Record(out, "Interface", depth)
      .field("start_position", start_position)
      .field("end_position", end_position)
      .field("annotations", annotations)
      .field("name", name)
      .field("version", version)
      .field("attributes", attributes)
      .field("structures", structures)
      .field("typedefs", typedefs)
      .field("methods", methods)
      .field("enumerations", enumerations)
      .finish();
}

// TypeCollection prints typedefs before structures, the reverse of Interface, and has no
// attributes or methods.
void TypeCollection::fmt_debug(std::string& out, unsigned depth) const {
  Record(out, "TypeCollection", depth)
      .field("start_position", start_position)
      .field("end_position", end_position)
      .field("annotations", annotations)
      .field("name", name)
      .field("version", version)
      .field("typedefs", typedefs)
      .field("structures", structures)
      .field("enumerations", enumerations)
      .finish();
}

// Only the path is printed; ModelError's DuplicatePackage message first joins the same path with
// dots and then appends this record.
void Package::fmt_debug(std::string& out, unsigned depth) const {
  Record(out, "Package", depth).field("path", path).finish();
}

}  // namespace quellmoor::collect
