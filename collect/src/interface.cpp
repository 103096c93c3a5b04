/*
 * Builds an Interface from its parse-tree node in one pass over its children. Each child's rule
 * decides which part it fills: the name, the annotations, the version or one of the member lists.
 * Brackets and comments are skipped. A failure in any nested builder returns at once through the
 * QUELLMOOR_TRY macros, and an unknown rule fails with unexpected_node.
 */
#include "builder.h"

namespace quellmoor::collect {

using namespace detail;

Result<Interface> Interface::new_(std::string_view text, const Publisher& tree, NodeIndex node) {
  Interface interface = spanning<Interface>(tree.get_node(node));
  std::optional<Text> name;
  // The children are counted once here, and every MemberList below shares these counts; each
  // MemberList is bound to one of interface's lists together with the rule it collects.
  const ChildCounts counts(tree, node);
  MemberList structures(interface.structures, counts, Rule::structure);
  MemberList typedefs(interface.typedefs, counts, Rule::typedef_);
  MemberList enumerations(interface.enumerations, counts, Rule::enumeration);
  MemberList methods(interface.methods, counts, Rule::method);
  MemberList attributes(interface.attributes, counts, Rule::attribute);
  for (NodeIndex child : tree.children(node)) {
    const Node& part = tree.get_node(child);
    switch (part.rule) {
      case Rule::annotation_block:
        // A second annotation block would replace the first rather than add to it.
        QUELLMOOR_TRY_ASSIGN(interface.annotations, Annotation::new_(text, tree, child));
        break;
      case Rule::variable_name:
        name = node_text(text, part);
        break;
      case Rule::version:
        QUELLMOOR_TRY(set_version(text, tree, child, interface.version));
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
      case Rule::method:
        QUELLMOOR_TRY(methods.add(text, tree, child));
        break;
      case Rule::attribute:
        QUELLMOOR_TRY(attributes.add(text, tree, child));
        break;
      default:
        if (is_bracket_or_comment(part.rule)) continue;
        return unexpected_node("Interface::new", part.rule);
    }
  }
  // The name is the only required part; empty member lists and an absent version do not cause an
  // error here.
  if (!name) return program_bug("Uninitialized value: 'name' in Interface::new");
  interface.name = std::move(*name);
  return interface;
}

// Rejects an element whose name is already in the list with ModelError::DuplicateInterface; the
// list is left to push_unique_by_name.
Expected<void, ModelError> Interface::push_unique(List<Interface>& list, Interface element) {
  return push_unique_by_name<ModelError::DuplicateInterface>(list, std::move(element));
}

}  // namespace quellmoor::collect
