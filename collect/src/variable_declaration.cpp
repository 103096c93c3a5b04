/*
 * Builds a VariableDeclaration, the field of a structure, from its parse-tree node: the field
 * name, the type text and array flag read through TypeDef::type_ref, and any annotations. Only
 * comment children are skipped; anything else ends the build with an unexpected-node error.
 */
#include "builder.h"

namespace quellmoor::collect {

using namespace detail;

Result<VariableDeclaration> VariableDeclaration::new_(std::string_view text, const Publisher& tree,
                                                      NodeIndex node) {
  VariableDeclaration declaration = spanning<VariableDeclaration>(tree.get_node(node));
  std::optional<Text> name;
  std::optional<std::pair<Text, bool>> type;
  for (NodeIndex child : tree.children(node)) {
    const Node& part = tree.get_node(child);
    switch (part.rule) {
      case Rule::annotation_block:
        QUELLMOOR_TRY_ASSIGN(declaration.annotations, Annotation::new_(text, tree, child));
        break;
      case Rule::type_ref:
        // Sharing TypeDef's reader means a field's type and a typedef's aliased type are split
        // into text and array flag the same way.
        QUELLMOOR_TRY_ASSIGN(type, TypeDef::type_ref(text, tree, child));
        break;
      case Rule::variable_name:
        name = node_text(text, part);
        break;
      default:
        if (is_comment(part.rule)) continue;
        return unexpected_node("VariableDeclaration::new", part.rule);
    }
  }
  if (!name) return program_bug("Uninitialized value: name in VariableDeclaration::new");
  // Name and type are checked apart so that each missing one is reported by its own program-bug
  // message.
  if (!type) return program_bug("Uninitialized value: type_n in VariableDeclaration::new");
  declaration.name = std::move(*name);
  declaration.type_n = std::move(type->first);
  declaration.is_array = type->second;
  return declaration;
}

// Scans the whole list for an equal name, so each addition costs time linear in the list's length.
Expected<void, ModelError> VariableDeclaration::push_unique(List<VariableDeclaration>& list,
                                                            VariableDeclaration element) {
  for (const VariableDeclaration& existing : list) {
    if (existing.name == element.name) {
      // The error carries the name as a std::string of its own, and the list is left unchanged.
      return ModelError(ModelError::DuplicateField{std::string(std::string_view(element.name))});
    }
  }
  list.push_back(std::move(element));
  return {};
}

}  // namespace quellmoor::collect
