/*
 * Builds an Attribute from its parse node: the children give its annotations, its name and its
 * type text, comments are passed over, and any other rule fails the build. push_unique adds an
 * attribute to a list but refuses one whose name is already there, with DuplicateAttribute.
 */
#include "builder.h"

namespace quellmoor::collect {

using namespace detail;

Result<Attribute> Attribute::new_(std::string_view text, const Publisher& tree, NodeIndex node) {
  Attribute attribute = spanning<Attribute>(tree.get_node(node));
  std::optional<Text> name;
  std::optional<Text> type;
  for (NodeIndex child : tree.children(node)) {
    const Node& part = tree.get_node(child);
    switch (part.rule) {
      case Rule::annotation_block:
        QUELLMOOR_TRY_ASSIGN(attribute.annotations, Annotation::new_(text, tree, child));
        break;
      case Rule::variable_name:
        name = node_text(text, part);
        break;
      // An attribute keeps its array suffix as written: it has no is_array flag.
      case Rule::type_ref:
        type = node_text(text, part);
        break;
      default:
        if (is_comment(part.rule)) continue;
        return unexpected_node("Attribute::new", part.rule);
    }
  }
  // Both parts are required; a node lacking either is reported as a ProgramBug rather than as a
  // model error about the input.
  if (!name || !type) return program_bug("Uninitialized value: name in Attribute::new");
  attribute.name = std::move(*name);
  attribute.type_n = std::move(*type);
  return attribute;
}

Expected<void, ModelError> Attribute::push_unique(List<Attribute>& list, Attribute element) {
  return push_unique_by_name<ModelError::DuplicateAttribute>(list, std::move(element));
}

}  // namespace quellmoor::collect
