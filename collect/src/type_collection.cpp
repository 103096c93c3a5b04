/*
 * Builds a TypeCollection from its parse-tree node by walking the children once. Annotations, the
 * name and the version are stored directly, while structures, typedefs and enumerations each go
 * through their own MemberList into the collection's lists. Brackets and comments are skipped, and
 * any other child is an unexpected-node error. push_unique refuses a second collection of the same
 * name.
 */
#include "builder.h"

namespace quellmoor::collect {

using namespace detail;

Result<TypeCollection> TypeCollection::new_(std::string_view text, const Publisher& tree,
                                            NodeIndex node) {
  TypeCollection collection = spanning<TypeCollection>(tree.get_node(node));
  const ChildCounts counts(tree, node);
  // One ChildCounts of the node serves all three member lists, each told the rule of the children
  // it takes.
  MemberList structures(collection.structures, counts, Rule::structure);
  MemberList typedefs(collection.typedefs, counts, Rule::typedef_);
  MemberList enumerations(collection.enumerations, counts, Rule::enumeration);
  for (NodeIndex child : tree.children(node)) {
    const Node& part = tree.get_node(child);
    switch (part.rule) {
      case Rule::annotation_block:
        QUELLMOOR_TRY_ASSIGN(collection.annotations, Annotation::new_(text, tree, child));
        break;
      case Rule::variable_name:
        // Assigned rather than collected, so a second variable_name child replaces the first; an
        // empty name is caught after the loop.
        collection.name = node_text(text, part);
        break;
      case Rule::version:
        // set_version fills the optional once and returns DuplicateVersion for a second version
        // block.
        QUELLMOOR_TRY(set_version(text, tree, child, collection.version));
        break;
      case Rule::structure:
        QUELLMOOR_TRY(structures.add(text, tree, child));
        break;
      case Rule::typedef_:
        QUELLMOOR_TRY(typedefs.add(text, tree, child));
        break;
      case Rule::enumeration:
        QUELLMOOR_TRY(enumerations.add(text, tree, child));
        break;
      default:
        if (is_bracket_or_comment(part.rule)) continue;
        return unexpected_node("TypeCollection::new", part.rule);
    }
  }
  // The grammar lets the name be left out; the error shows the whole file, not the statement.
  if (collection.name.empty()) {
    return ModelError(ModelError::TypeCollectionNameRequired{std::string(text)});
  }
  return collection;
}

Expected<void, ModelError> TypeCollection::push_unique(List<TypeCollection>& list,
                                                       TypeCollection element) {
  return push_unique_by_name<ModelError::DuplicateTypeCollection>(list, std::move(element));
}

}  // namespace quellmoor::collect
