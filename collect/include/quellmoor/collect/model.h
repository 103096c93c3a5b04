// The typed model of one Franca IDL file.
//
// Plain values: strings (UTF-8, copied byte for byte from the source), optional numbers and
// ordered vectors in source order. Copying a value is a deep copy; only FileModel is move-only.
// Positions are byte offsets of the parse-tree node an element was built from (end exclusive).
//
// Builders are static members named after their type (`Structure::new_`, with the trailing
// underscore because `new` is a keyword). Each takes the source text, the cleaned parse tree and
// a node and returns the value or the first ModelError (model_error.h defines Result).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quellmoor/parser/publisher.h"
#include "quellmoor/collect/result.h"

namespace quellmoor::collect {

class ModelError;
template <class T>
using Result = Expected<T, ModelError>;

using parser::NodeIndex;
using parser::Publisher;

// text -> unsigned 64-bit: decimal, "0x" hexadecimal or "0b" binary, each with an optional "+".
Result<std::uint64_t> parse_integer(std::string_view text);

struct Annotation {
  std::string name;
  std::string contents;

  // The annotations of one annotation_block node, in block order.
  static Result<std::vector<Annotation>> new_(std::string_view text, const Publisher& tree,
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
  std::vector<Annotation> annotations;
  std::string name;
  std::optional<std::uint64_t> value;

  static Result<EnumValue> new_(std::string_view text, const Publisher& tree, NodeIndex node);
  static Expected<void, ModelError> push_unique(std::vector<EnumValue>& list, EnumValue element);
  void fmt_debug(std::string& out, unsigned depth) const;
};

struct Enumeration {
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  std::vector<Annotation> annotations;
  std::string name;
  std::vector<EnumValue> values;

  static Result<Enumeration> new_(std::string_view text, const Publisher& tree, NodeIndex node);
  static Expected<void, ModelError> push_unique(std::vector<Enumeration>& list,
                                                Enumeration element);
  void fmt_debug(std::string& out, unsigned depth) const;
};

struct VariableDeclaration {
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  std::vector<Annotation> annotations;
  std::string type_n;
  std::string name;
  bool is_array = false;

  static Result<VariableDeclaration> new_(std::string_view text, const Publisher& tree,
                                          NodeIndex node);
  static Expected<void, ModelError> push_unique(std::vector<VariableDeclaration>& list,
                                                VariableDeclaration element);
  void fmt_debug(std::string& out, unsigned depth) const;
};

struct Structure {
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  std::vector<Annotation> annotations;
  std::string name;
  std::vector<VariableDeclaration> contents;

  static Result<Structure> new_(std::string_view text, const Publisher& tree, NodeIndex node);
  static Expected<void, ModelError> push_unique(std::vector<Structure>& list, Structure element);
  void fmt_debug(std::string& out, unsigned depth) const;
};

struct TypeDef {
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  std::vector<Annotation> annotations;
  std::string name;
  std::string type_n;
  bool is_array = false;

  static Result<TypeDef> new_(std::string_view text, const Publisher& tree, NodeIndex node);
  // (type name without array suffix, is-array) of one type_ref node.
  static Result<std::pair<std::string, bool>> type_ref(std::string_view text,
                                                       const Publisher& tree, NodeIndex node);
  static Expected<void, ModelError> push_unique(std::vector<TypeDef>& list, TypeDef element);
  void fmt_debug(std::string& out, unsigned depth) const;
};

struct Attribute {
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  std::vector<Annotation> annotations;
  std::string name;
  std::string type_n;

  static Result<Attribute> new_(std::string_view text, const Publisher& tree, NodeIndex node);
  static Expected<void, ModelError> push_unique(std::vector<Attribute>& list, Attribute element);
  void fmt_debug(std::string& out, unsigned depth) const;
};

struct Method {
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  std::vector<Annotation> annotations;
  std::string name;
  std::vector<VariableDeclaration> input_parameters;
  std::vector<VariableDeclaration> output_parameters;

  static Result<Method> new_(std::string_view text, const Publisher& tree, NodeIndex node);
  // Appends the declarations of one input_params or output_params node to `list`.
  static Expected<void, ModelError> params(std::string_view text, const Publisher& tree,
                                           NodeIndex params_node,
                                           std::vector<VariableDeclaration>& list);
  static Expected<void, ModelError> push_unique(std::vector<Method>& list, Method element);
  void fmt_debug(std::string& out, unsigned depth) const;
};

struct Interface {
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  std::vector<Annotation> annotations;
  std::string name;
  std::optional<Version> version;
  std::vector<Attribute> attributes;
  std::vector<Structure> structures;
  std::vector<TypeDef> typedefs;
  std::vector<Method> methods;
  std::vector<Enumeration> enumerations;

  static Result<Interface> new_(std::string_view text, const Publisher& tree, NodeIndex node);
  static Expected<void, ModelError> push_unique(std::vector<Interface>& list, Interface element);
  void fmt_debug(std::string& out, unsigned depth) const;
};

struct TypeCollection {
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  std::vector<Annotation> annotations;
  std::string name;
  std::optional<Version> version;
  std::vector<TypeDef> typedefs;
  std::vector<Structure> structures;
  std::vector<Enumeration> enumerations;

  static Result<TypeCollection> new_(std::string_view text, const Publisher& tree, NodeIndex node);
  static Expected<void, ModelError> push_unique(std::vector<TypeCollection>& list,
                                                TypeCollection element);
  void fmt_debug(std::string& out, unsigned depth) const;
};

struct Package {
  std::vector<std::string> path;

  static Result<Package> new_(std::string_view text, const Publisher& tree, NodeIndex node);
  void fmt_debug(std::string& out, unsigned depth) const;
};

struct ImportModel {
  std::string file_path;

  static Result<ImportModel> new_(std::string_view text, const Publisher& tree, NodeIndex node);
};

struct ImportNamespace {
  std::string from;
  std::vector<std::string> imports;
  bool wildcard = false;

  static Result<ImportNamespace> new_(std::string_view text, const Publisher& tree,
                                      NodeIndex node);
};

struct FileModel {
  std::string source_text;
  std::optional<Package> package;
  std::vector<ImportNamespace> namespaces;
  std::vector<ImportModel> import_models;
  std::vector<Interface> interfaces;
  std::vector<TypeCollection> type_collections;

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
