// The typed model of one Franca IDL file.
//
// Plain values: texts (UTF-8, copied byte for byte from the source), optional numbers and
// ordered lists in source order, built in the arena of their FileModel (arena.h). Copying a value
// is a deep copy; only FileModel is move-only.
// Positions are byte offsets of the parse-tree node an element was built from (end exclusive).
//
// Each record lists its fields once, in `fields()` (fields.h): its pretty text (pretty.h) and its
// conversion into a class value are both made from that table, in that order.
//
// Builders are static members named after their type (`Structure::new_`, with the trailing
// underscore because `new` is a keyword). Each takes the source text, the cleaned parse tree and
// a node and returns the value or the first ModelError (model_error.h); Result is defined below
// so that the builders can name it before ModelError is complete.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "quellmoor/collect/arena.h"
#include "quellmoor/collect/fields.h"
#include "quellmoor/collect/pretty.h"
#include "quellmoor/collect/result.h"
#include "quellmoor/parser/publisher.h"

namespace quellmoor::collect {

class ModelError;
template <class T>
using Result = Expected<T, ModelError>;

using parser::NodeIndex;
using parser::Publisher;

// text -> unsigned 64-bit: decimal, "0x" hexadecimal or "0b" binary, each with an optional "+".
Result<std::uint64_t> parse_integer(std::string_view text);

struct Annotation {
  static constexpr const char* class_name = "Annotation";
  Text name;
  Text contents;

  // The annotations of one annotation_block node, in block order.
  static Result<List<Annotation>> new_(std::string_view text, const Publisher& tree,
                                       NodeIndex annotation_block);
  static constexpr auto fields() {
    return std::tuple{field("name", &Annotation::name), field("contents", &Annotation::contents)};
  }
  void fmt_debug(std::string& out, unsigned depth) const { pretty::fmt_record(out, *this, depth); }
};

struct Version {
  static constexpr const char* class_name = "Version";
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  std::optional<std::uint32_t> major;
  std::optional<std::uint32_t> minor;

  static Result<Version> new_(std::string_view text, const Publisher& tree, NodeIndex node);
  // The number of one major or minor node.
  static Result<std::uint64_t> parse_number(std::string_view text, const Publisher& tree,
                                            NodeIndex major_or_minor);
  static constexpr auto fields() {
    return std::tuple{field("start_position", &Version::start_position),
                      field("end_position", &Version::end_position),
                      field("major", &Version::major), field("minor", &Version::minor)};
  }
  void fmt_debug(std::string& out, unsigned depth) const { pretty::fmt_record(out, *this, depth); }
};

struct EnumValue {
  static constexpr const char* class_name = "EnumValue";
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  List<Annotation> annotations;
  Text name;
  std::optional<std::uint64_t> value;

  static Result<EnumValue> new_(std::string_view text, const Publisher& tree, NodeIndex node);
  static Expected<void, ModelError> push_unique(List<EnumValue>& list, EnumValue element);
  static constexpr auto fields() {
    return std::tuple{field("start_position", &EnumValue::start_position),
                      field("end_position", &EnumValue::end_position),
                      field("annotations", &EnumValue::annotations),
                      field("name", &EnumValue::name), field("value", &EnumValue::value)};
  }
  void fmt_debug(std::string& out, unsigned depth) const { pretty::fmt_record(out, *this, depth); }
};

struct Enumeration {
  static constexpr const char* class_name = "Enumeration";
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  List<Annotation> annotations;
  Text name;
  List<EnumValue> values;

  static Result<Enumeration> new_(std::string_view text, const Publisher& tree, NodeIndex node);
  static Expected<void, ModelError> push_unique(List<Enumeration>& list, Enumeration element);
  static constexpr auto fields() {
    return std::tuple{field("start_position", &Enumeration::start_position),
                      field("end_position", &Enumeration::end_position),
                      field("annotations", &Enumeration::annotations),
                      field("name", &Enumeration::name), field("values", &Enumeration::values)};
  }
  void fmt_debug(std::string& out, unsigned depth) const { pretty::fmt_record(out, *this, depth); }
};

struct VariableDeclaration {
  static constexpr const char* class_name = "VariableDeclaration";
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  List<Annotation> annotations;
  Text type_n;
  Text name;
  bool is_array = false;

  static Result<VariableDeclaration> new_(std::string_view text, const Publisher& tree,
                                          NodeIndex node);
  static Expected<void, ModelError> push_unique(List<VariableDeclaration>& list,
                                                VariableDeclaration element);
  static constexpr auto fields() {
    return std::tuple{field("start_position", &VariableDeclaration::start_position),
                      field("end_position", &VariableDeclaration::end_position),
                      field("annotations", &VariableDeclaration::annotations),
                      field("type_n", &VariableDeclaration::type_n),
                      field("name", &VariableDeclaration::name),
                      field("is_array", &VariableDeclaration::is_array)};
  }
  void fmt_debug(std::string& out, unsigned depth) const { pretty::fmt_record(out, *this, depth); }
};

struct Structure {
  static constexpr const char* class_name = "Structure";
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  List<Annotation> annotations;
  Text name;
  List<VariableDeclaration> contents;

  static Result<Structure> new_(std::string_view text, const Publisher& tree, NodeIndex node);
  static Expected<void, ModelError> push_unique(List<Structure>& list, Structure element);
  static constexpr auto fields() {
    return std::tuple{field("start_position", &Structure::start_position),
                      field("end_position", &Structure::end_position),
                      field("annotations", &Structure::annotations),
                      field("name", &Structure::name), field("contents", &Structure::contents)};
  }
  void fmt_debug(std::string& out, unsigned depth) const { pretty::fmt_record(out, *this, depth); }
};

struct TypeDef {
  static constexpr const char* class_name = "TypeDef";
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  List<Annotation> annotations;
  Text name;
  Text type_n;
  bool is_array = false;

  static Result<TypeDef> new_(std::string_view text, const Publisher& tree, NodeIndex node);
  // (type name without array suffix, is-array) of one type_ref node.
  static Result<std::pair<Text, bool>> type_ref(std::string_view text, const Publisher& tree,
                                                NodeIndex node);
  static Expected<void, ModelError> push_unique(List<TypeDef>& list, TypeDef element);
  static constexpr auto fields() {
    return std::tuple{field("start_position", &TypeDef::start_position),
                      field("end_position", &TypeDef::end_position),
                      field("annotations", &TypeDef::annotations),
                      field("name", &TypeDef::name),
                      field("type_n", &TypeDef::type_n),
                      field("is_array", &TypeDef::is_array)};
  }
  void fmt_debug(std::string& out, unsigned depth) const { pretty::fmt_record(out, *this, depth); }
};

struct Attribute {
  static constexpr const char* class_name = "Attribute";
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  List<Annotation> annotations;
  Text name;
  Text type_n;

  static Result<Attribute> new_(std::string_view text, const Publisher& tree, NodeIndex node);
  static Expected<void, ModelError> push_unique(List<Attribute>& list, Attribute element);
  static constexpr auto fields() {
    return std::tuple{field("start_position", &Attribute::start_position),
                      field("end_position", &Attribute::end_position),
                      field("annotations", &Attribute::annotations),
                      field("name", &Attribute::name), field("type_n", &Attribute::type_n)};
  }
  void fmt_debug(std::string& out, unsigned depth) const { pretty::fmt_record(out, *this, depth); }
};

struct Method {
  static constexpr const char* class_name = "Method";
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  List<Annotation> annotations;
  Text name;
  List<VariableDeclaration> input_parameters;
  List<VariableDeclaration> output_parameters;

  static Result<Method> new_(std::string_view text, const Publisher& tree, NodeIndex node);
  // Appends the declarations of one input_params or output_params node to `list`.
  static Expected<void, ModelError> params(std::string_view text, const Publisher& tree,
                                           NodeIndex params_node, List<VariableDeclaration>& list);
  static Expected<void, ModelError> push_unique(List<Method>& list, Method element);
  static constexpr auto fields() {
    return std::tuple{field("start_position", &Method::start_position),
                      field("end_position", &Method::end_position),
                      field("annotations", &Method::annotations),
                      field("name", &Method::name),
                      field("input_parameters", &Method::input_parameters),
                      field("output_parameters", &Method::output_parameters)};
  }
  void fmt_debug(std::string& out, unsigned depth) const { pretty::fmt_record(out, *this, depth); }
};

struct Interface {
  static constexpr const char* class_name = "Interface";
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  List<Annotation> annotations;
  Text name;
  std::optional<Version> version;
  List<Attribute> attributes;
  List<Structure> structures;
  List<TypeDef> typedefs;
  List<Method> methods;
  List<Enumeration> enumerations;

  static Result<Interface> new_(std::string_view text, const Publisher& tree, NodeIndex node);
  static Expected<void, ModelError> push_unique(List<Interface>& list, Interface element);
  static constexpr auto fields() {
    return std::tuple{field("start_position", &Interface::start_position),
                      field("end_position", &Interface::end_position),
                      field("annotations", &Interface::annotations),
                      field("name", &Interface::name),
                      field("version", &Interface::version),
                      field("attributes", &Interface::attributes),
                      field("structures", &Interface::structures),
                      field("typedefs", &Interface::typedefs),
                      field("methods", &Interface::methods),
                      field("enumerations", &Interface::enumerations)};
  }
  void fmt_debug(std::string& out, unsigned depth) const { pretty::fmt_record(out, *this, depth); }
};

struct TypeCollection {
  static constexpr const char* class_name = "TypeCollection";
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  List<Annotation> annotations;
  Text name;
  std::optional<Version> version;
  List<TypeDef> typedefs;
  List<Structure> structures;
  List<Enumeration> enumerations;

  static Result<TypeCollection> new_(std::string_view text, const Publisher& tree, NodeIndex node);
  static Expected<void, ModelError> push_unique(List<TypeCollection>& list, TypeCollection element);
  static constexpr auto fields() {
    return std::tuple{field("start_position", &TypeCollection::start_position),
                      field("end_position", &TypeCollection::end_position),
                      field("annotations", &TypeCollection::annotations),
                      field("name", &TypeCollection::name),
                      field("version", &TypeCollection::version),
                      field("typedefs", &TypeCollection::typedefs),
                      field("structures", &TypeCollection::structures),
                      field("enumerations", &TypeCollection::enumerations)};
  }
  void fmt_debug(std::string& out, unsigned depth) const { pretty::fmt_record(out, *this, depth); }
};

struct Package {
  static constexpr const char* class_name = "Package";
  List<Text> path;

  static Result<Package> new_(std::string_view text, const Publisher& tree, NodeIndex node);
  static constexpr auto fields() { return std::tuple{field("path", &Package::path)}; }
  void fmt_debug(std::string& out, unsigned depth) const { pretty::fmt_record(out, *this, depth); }
};

struct ImportModel {
  Text file_path;

  static Result<ImportModel> new_(std::string_view text, const Publisher& tree, NodeIndex node);
  static constexpr auto fields() { return std::tuple{field("file_path", &ImportModel::file_path)}; }
};

struct ImportNamespace {
  Text from;
  List<Text> imports;
  bool wildcard = false;

  static Result<ImportNamespace> new_(std::string_view text, const Publisher& tree, NodeIndex node);
  static constexpr auto fields() {
    return std::tuple{field("from", &ImportNamespace::from),
                      field("imports", &ImportNamespace::imports),
                      field("wildcard", &ImportNamespace::wildcard)};
  }
};

// The lists and texts of a built model live in its arena: they were made while it was the
// current one (ArenaScope), and whoever takes them over takes the arena too.
struct FileModel {
  ArenaOwner arena;
  std::string source_text;
  std::optional<Package> package;
  List<ImportNamespace> namespaces;
  List<ImportModel> import_models;
  List<Interface> interfaces;
  List<TypeCollection> type_collections;

  // The values; the arena and the source text are how they are held, not what the file says.
  static constexpr auto fields() {
    return std::tuple{field("package", &FileModel::package),
                      field("namespaces", &FileModel::namespaces),
                      field("import_models", &FileModel::import_models),
                      field("interfaces", &FileModel::interfaces),
                      field("type_collections", &FileModel::type_collections)};
  }

  FileModel() = default;
  FileModel(FileModel&&) noexcept = default;
  FileModel& operator=(FileModel&&) noexcept = default;
  FileModel(const FileModel&) = delete;
  FileModel& operator=(const FileModel&) = delete;
};

// The owner of the file model builder; it has no data.
struct SymblTable {
  // Walks the top-level statements of a parsed text into a FileModel; the text is taken over and
  // becomes its source_text.
  static Result<FileModel> create_symbol_table(std::string source_text, const Publisher& tree);
};

}  // namespace quellmoor::collect
