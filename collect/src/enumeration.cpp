/*
 * Builds an Enumeration from its parse node: the type_dec child names it, and each enum_value
 * child is built and added through a MemberList that refuses a repeated value name. Braces and
 * comments are skipped; push_unique refuses a second enumeration of the same name.
 */
#include "builder.h"

namespace quellmoor::collect {

using namespace detail;

Result<Enumeration> Enumeration::new_(std::string_view text, const Publisher& tree,
                                      NodeIndex node) {
  Enumeration enumeration = spanning<Enumeration>(tree.get_node(node));
  std::optional<Text> name;
  // The children are counted before the walk, so the values list is reserved once for every
  // enum_value child.
  MemberList values(enumeration.values, ChildCounts(tree, node), Rule::enum_value);
  for (NodeIndex child : tree.children(node)) {
    const Node& part = tree.get_node(child);
    switch (part.rule) {
      case Rule::annotation_block:
        QUELLMOOR_TRY_ASSIGN(enumeration.annotations, Annotation::new_(text, tree, child));
        break;
      case Rule::type_dec:
        name = node_text(text, part);
        break;
      case Rule::enum_value:
        QUELLMOOR_TRY(values.add(text, tree, child));
        break;
      default:
        if (is_bracket_or_comment(part.rule)) continue;
        return unexpected_node("Enumeration::new", part.rule);
    }
  }
  if (!name) return program_bug("Uninitialized value: name in Enumeration::new");
  enumeration.name = std::move(*name);
  return enumeration;
}

Expected<void, ModelError> Enumeration::push_unique(List<Enumeration>& list, Enumeration element) {
  return push_unique_by_name<ModelError::DuplicateEnumeration>(list, std::move(element));
}

}  // namespace quellmoor::collect
