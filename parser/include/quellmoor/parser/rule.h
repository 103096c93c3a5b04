// The 41 grammar rules of the Franca IDL grammar.
//
// A Rule is stored in one byte. The values follow the byte order of the printed names, which is
// why "Grammar", the one capitalised name, is 0 and "wildcard" is 40. Two names are C++ keywords
// and carry a trailing underscore in code (Rule::float_, Rule::typedef_); their printed forms do
// not.
//
//   std::string_view text = rule_name(Rule::type_collection);   // "type_collection"
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quellmoor::parser {

enum class Rule : std::uint8_t {
  Grammar,
  annotation,
  annotation_block,
  annotation_content,
  annotation_name,
  array,
  attribute,
  binary,
  close_bracket,
  comment,
  digits,
  enum_value,
  enumeration,
  exponent,
  file_path,
  float_,
  fraction,
  hex,
  import_model,
  import_namespace,
  input_params,
  integer,
  interface,
  major,
  method,
  minor,
  multiline_comment,
  number,
  open_bracket,
  output_params,
  package,
  sign,
  structure,
  type_collection,
  type_dec,
  type_ref,
  typedef_,
  variable_declaration,
  variable_name,
  version,
  wildcard,
};

inline constexpr std::size_t kRuleCount = 41;

// Printed names indexed by the rule's value.
inline constexpr std::string_view kRuleNames[kRuleCount] = {
    "Grammar",
    "annotation",
    "annotation_block",
    "annotation_content",
    "annotation_name",
    "array",
    "attribute",
    "binary",
    "close_bracket",
    "comment",
    "digits",
    "enum_value",
    "enumeration",
    "exponent",
    "file_path",
    "float",
    "fraction",
    "hex",
    "import_model",
    "import_namespace",
    "input_params",
    "integer",
    "interface",
    "major",
    "method",
    "minor",
    "multiline_comment",
    "number",
    "open_bracket",
    "output_params",
    "package",
    "sign",
    "structure",
    "type_collection",
    "type_dec",
    "type_ref",
    "typedef",
    "variable_declaration",
    "variable_name",
    "version",
    "wildcard",
};

// The bare printed form of a rule.
constexpr std::string_view rule_name(Rule rule) noexcept {
  return kRuleNames[static_cast<std::size_t>(rule)];
}

}  // namespace quellmoor::parser
