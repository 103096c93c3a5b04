/*
 * Builds an EnumValue from its parse node, taking annotations, a name and an optional number from
 * its children and skipping comments; push_unique refuses a value whose name is already in the
 * list.
 */
#include "builder.h"

namespace quellmoor::collect {

using namespace detail;

Result<EnumValue> EnumValue::new_(std::string_view text, const Publisher& tree, NodeIndex node) {
  EnumValue value = spanning<EnumValue>(tree.get_node(node));
  std::optional<Text> name;
  for (NodeIndex child : tree.children(node)) {
    const Node& part = tree.get_node(child);
    switch (part.rule) {
      case Rule::annotation_block:
        QUELLMOOR_TRY_ASSIGN(value.annotations, Annotation::new_(text, tree, child));
        break;
      case Rule::variable_name:
        name = node_text(text, part);
        break;
      case Rule::number: {
        // A number that fails to parse returns its error from new_; with no number child, the
        // field keeps what spanning's default construction gave it.
        QUELLMOOR_TRY_ASSIGN(value.value, parse_integer(node_view(text, part)));
        break;
      }
      default:
        if (is_comment(part.rule)) continue;
        return unexpected_node("EnumValue::new", part.rule);
    }
  }
  // Only the name is required.
  if (!name) return program_bug("Uninitialized value: name in EnumValue::new");
  value.name = std::move(*name);
  return value;
}

Expected<void, ModelError> EnumValue::push_unique(List<EnumValue>& list, EnumValue element) {
  return push_unique_by_name<ModelError::DuplicateEnumValue>(list, std::move(element));
}

}  // namespace quellmoor::collect
