/*
 * Builds a TypeDef from its parse-tree node: the declared name comes from the type_dec child, the
 * aliased type and its array flag from the type_ref child, with annotations kept alongside. Only
 * comments are skipped here, so any other child, brackets included, is an unexpected-node error.
 */
#include "builder.h"

namespace quellmoor::collect {

using namespace detail;

Result<TypeDef> TypeDef::new_(std::string_view text, const Publisher& tree, NodeIndex node) {
  TypeDef type_def = spanning<TypeDef>(tree.get_node(node));
  std::optional<Text> name;
  std::optional<std::pair<Text, bool>> type;
  for (NodeIndex child : tree.children(node)) {
    const Node& part = tree.get_node(child);
    switch (part.rule) {
      case Rule::annotation_block:
        QUELLMOOR_TRY_ASSIGN(type_def.annotations, Annotation::new_(text, tree, child));
        break;
      case Rule::type_dec:
        name = node_text(text, part);
        break;
      case Rule::type_ref:
        // type_ref gives the type's text and whether it ends in array brackets.
        QUELLMOOR_TRY_ASSIGN(type, type_ref(text, tree, child));
        break;
      default:
        if (is_comment(part.rule)) continue;
        return unexpected_node("TypeDef::new", part.rule);
    }
  }
  // A missing type is reported with the same text as a missing name.
  if (!name || !type) return program_bug("Uninitialized value: name in TypeDef::new");
  type_def.name = std::move(*name);
  // The pair's first element becomes the type name, its second the array flag.
  type_def.type_n = std::move(type->first);
  type_def.is_array = type->second;
  return type_def;
}

Expected<void, ModelError> TypeDef::push_unique(List<TypeDef>& list, TypeDef element) {
  return push_unique_by_name<ModelError::DuplicateTypeDef>(list, std::move(element));
}

}  // namespace quellmoor::collect
