#include "builder.h"

namespace quellmoor::collect {

using namespace detail;

Result<Interface> Interface::new_(std::string_view text, const Publisher& tree, NodeIndex node) {
  Interface interface = spanning<Interface>(tree.get_node(node));
  std::optional<std::string> name;
  for (NodeIndex child : tree.children(node)) {
    const Node& part = tree.get_node(child);
    switch (part.rule) {
      case Rule::annotation_block:
        QUELLMOOR_TRY_ASSIGN(interface.annotations, Annotation::new_(text, tree, child));
        break;
      case Rule::variable_name:
        name = node_text(text, part);
        break;
      case Rule::version:
        QUELLMOOR_TRY(set_version(text, tree, child, interface.version));
        break;
      case Rule::structure:
        QUELLMOOR_TRY(add_member(text, tree, child, interface.structures));
        break;
      case Rule::typedef_:
        QUELLMOOR_TRY(add_member(text, tree, child, interface.typedefs));
        break;
      case Rule::enumeration:
        QUELLMOOR_TRY(add_member(text, tree, child, interface.enumerations));
        break;
      case Rule::method:
        QUELLMOOR_TRY(add_member(text, tree, child, interface.methods));
        break;
      case Rule::attribute:
        QUELLMOOR_TRY(add_member(text, tree, child, interface.attributes));
        break;
      default:
        if (is_bracket_or_comment(part.rule)) continue;
        return unexpected_node("Interface::new", part.rule);
    }
  }
  if (!name) return program_bug("Uninitialized value: 'name' in Interface::new");
  interface.name = std::move(*name);
  return interface;
}

Expected<void, ModelError> Interface::push_unique(std::vector<Interface>& list,
                                                  Interface element) {
  return push_unique_by_name<ModelError::DuplicateInterface>(list, std::move(element));
}

}  // namespace quellmoor::collect
