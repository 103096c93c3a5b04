/*
 * Builds a Structure from its parse-tree node in one pass over the children: annotation blocks,
 * the declared type name, and each variable declaration, which a MemberList adds to the contents.
 * Brackets and comments are skipped, and any other child stops the build with an unexpected-node
 * error. push_unique adds a finished structure to a list by its name.
 */
#include "builder.h"

namespace quellmoor::collect {

using namespace detail;

Result<Structure> Structure::new_(std::string_view text, const Publisher& tree, NodeIndex node) {
  Structure structure = spanning<Structure>(tree.get_node(node));
  std::optional<Text> name;
  MemberList contents(structure.contents, ChildCounts(tree, node), Rule::variable_declaration);
  for (NodeIndex child : tree.children(node)) {
    const Node& part = tree.get_node(child);
    switch (part.rule) {
      case Rule::annotation_block:
        QUELLMOOR_TRY_ASSIGN(structure.annotations, Annotation::new_(text, tree, child));
        break;
      case Rule::type_dec:
        name = node_text(text, part);
        break;
      case Rule::variable_declaration:
        QUELLMOOR_TRY(contents.add(text, tree, child));
        break;
      default:
        if (is_bracket_or_comment(part.rule)) continue;
        return unexpected_node("Structure::new", part.rule);
    }
  }
  // The name is set only by a type_dec child; without one the build returns a program-bug result,
  // not a model error.
  if (!name) return program_bug("Uninitialized value: name in Structure::new");
  structure.name = std::move(*name);
  return structure;
}

Expected<void, ModelError> Structure::push_unique(List<Structure>& list, Structure element) {
  return push_unique_by_name<ModelError::DuplicateStructure>(list, std::move(element));
}

}  // namespace quellmoor::collect
