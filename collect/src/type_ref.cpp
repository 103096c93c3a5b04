#include "builder.h"

namespace quellmoor::collect {

using namespace detail;

Result<std::pair<Text, bool>> TypeDef::type_ref(std::string_view text, const Publisher& tree,
                                                NodeIndex node) {
  const Node& type_ref = tree.get_node(node);
  const Node* last = nullptr;
  for (NodeIndex child : tree.children(node)) {
    const Node& array = tree.get_node(child);
    if (array.rule != Rule::array) return unexpected_node("TypeDef::type_ref", array.rule);
    last = &array;
  }
  if (last == nullptr) return std::pair{node_text(text, type_ref), false};
  // The array node starts right after the last name, blanks and comments before "[" included.
  return std::pair{Text(parser::get_string_view(type_ref.start, last->start, text)), true};
}

}  // namespace quellmoor::collect
