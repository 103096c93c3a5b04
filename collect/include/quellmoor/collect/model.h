// The typed model of one Franca IDL file.
//
// Plain values: texts (UTF-8, copied byte for byte from the source), optional numbers and
// ordered lists in source order, built in the arena of their FileModel (arena.h). Copying a value
// is a deep copy; only FileModel is move-only.
// Positions are byte offsets of the parse-tree node an element was built from (end exclusive).
//
// Builders are static members named after their type (`Structure::new_`, with the trailing
// underscore because `new` is a keyword). Each takes the source text, the cleaned parse tree and
// a node and returns the value or the first ModelError (model_error.h defines Result).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quellmoor/collect/arena.h"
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
  Text name;
  Text contents;

  // The annotations of one annotation_block node, in block order.
  static Result<List<Annotation>> new_(std::string_view text, const Publisher& tree,
                                              NodeIndex annotation_block);
  void fmt_debug(std::string& out, unsigned depth) const;
};

struct Version {
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  std::optional<std::uint32_t> major;
  std::optional<std::uint32_t> minor;

  static Result<Version> new_(std::string_view text, const Publisher& tree, NodeIndex node);
  // The number of one major or minor node.
  static Result<std::uint64_t> parse_number(std::string_view text, const Publisher& tree,
                                            NodeIndex major_or_minor);
  void fmt_debug(std::string& out, unsigned depth) const;
};

struct EnumValue {
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  List<Annotation> annotations;
  Text name;
  std::optional<std::uint64_t> value;

  static Result<EnumValue> new_(std::string_view text, const Publisher& tree, NodeIndex node);
  static Expected<void, ModelError> push_unique(List<EnumValue>& list, EnumValue element);
  void fmt_debug(std::string& out, unsigned depth) const;
};

struct Enumeration {
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  List<Annotation> annotations;
  Text name;
  List<EnumValue> values;

  static Result<Enumeration> new_(std::string_view text, const Publisher& tree, NodeIndex node);
  static Expected<void, ModelError> push_unique(List<Enumeration>& list,
                                                Enumeration element);
  void fmt_debug(std::string& out, unsigned depth) const;
};

struct VariableDeclaration {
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
  void fmt_debug(std::string& out, unsigned depth) const;
};

struct Structure {
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  List<Annotation> annotations;
  Text name;
  List<VariableDeclaration> contents;

  static Result<Structure> new_(std::string_view text, const Publisher& tree, NodeIndex node);
  static Expected<void, ModelError> push_unique(List<Structure>& list, Structure element);
  void fmt_debug(std::string& out, unsigned depth) const;
};

struct TypeDef {
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  List<Annotation> annotations;
  Text name;
  Text type_n;
  bool is_array = false;

  static Result<TypeDef> new_(std::string_view text, const Publisher& tree, NodeIndex node);
  // (type name without array suffix, is-array) of one type_ref node.
  static Result<std::pair<Text, bool>> type_ref(std::string_view text,
                                                       const Publisher& tree, NodeIndex node);
  static Expected<void, ModelError> push_unique(List<TypeDef>& list, TypeDef element);
  void fmt_debug(std::string& out, unsigned depth) const;
};

struct Attribute {
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  List<Annotation> annotations;
  Text name;
  Text type_n;

  static Result<Attribute> new_(std::string_view text, const Publisher& tree, NodeIndex node);
  static Expected<void, ModelError> push_unique(List<Attribute>& list, Attribute element);
  void fmt_debug(std::string& out, unsigned depth) const;
};

struct Method {
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  List<Annotation> annotations;
  Text name;
  List<VariableDeclaration> input_parameters;
  List<VariableDeclaration> output_parameters;

  static Result<Method> new_(std::string_view text, const Publisher& tree, NodeIndex node);
  // Appends the declarations of one input_params or output_params node to `list`.
  static Expected<void, ModelError> params(std::string_view text, const Publisher& tree,
                                           NodeIndex params_node,
                                           List<VariableDeclaration>& list);
  static Expected<void, ModelError> push_unique(List<Method>& list, Method element);
  void fmt_debug(std::string& out, unsigned depth) const;
};

struct Interface {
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
  void fmt_debug(std::string& out, unsigned depth) const;
};

struct TypeCollection {
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  List<Annotation> annotations;
  Text name;
  std::optional<Version> version;
  List<TypeDef> typedefs;
  List<Structure> structures;
  List<Enumeration> enumerations;

  static Result<TypeCollection> new_(std::string_view text, const Publisher& tree, NodeIndex node);
  static Expected<void, ModelError> push_unique(List<TypeCollection>& list,
                                                TypeCollection element);
  void fmt_debug(std::string& out, unsigned depth) const;
};

struct Package {
  List<Text> path;

  static Result<Package> new_(std::string_view text, const Publisher& tree, NodeIndex node);
  void fmt_debug(std::string& out, unsigned depth) const;
};

struct ImportModel {
  Text file_path;

  static Result<ImportModel> new_(std::string_view text, const Publisher& tree, NodeIndex node);
};

struct ImportNamespace {
  Text from;
  List<Text> imports;
  bool wildcard = false;

  static Result<ImportNamespace> new_(std::string_view text, const Publisher& tree,
                                      NodeIndex node);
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
