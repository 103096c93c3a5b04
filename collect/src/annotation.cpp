#include "builder.h"

namespace quellmoor::collect {

using namespace detail;

namespace {

constexpr const char* kContext = "Annotation::new";

// One `@name: contents` entry; nothing when the node has neither part.
Expected<void, ModelError> add_annotation(std::string_view text, const Publisher& tree,
                                          NodeIndex annotation, List<Annotation>& list) {
  std::optional<Text> name;
  std::optional<Text> contents;
  for (NodeIndex child : tree.children(annotation)) {
    const Node& node = tree.get_node(child);
    switch (node.rule) {
      case Rule::annotation_name:
        name = node_text(text, node);
        break;
      case Rule::annotation_content:
        contents = node_text(text, node);
        break;
      default:
        return unexpected_node(kContext, node.rule);
    }
  }
  if (!name && !contents) return {};
  // An empty content leaves no node, so a name alone is what `@a:**>` parses to.
  if (!name || !contents) return program_bug("Name and Contents should exist together");
  list.push_back(Annotation{std::move(*name), std::move(*contents)});
  return {};
}

}  // namespace

Result<List<Annotation>> Annotation::new_(std::string_view text, const Publisher& tree,
                                          NodeIndex annotation_block) {
  // Sized once: in an arena the buffers that a growing list leaves behind stay with the model.
  // An entry with no part adds nothing, so it is not counted.
  std::size_t entries = 0;
  for (NodeIndex child : tree.children(annotation_block)) {
    if (tree.get_node(child).rule != Rule::annotation) continue;
    const parser::ChildRange parts = tree.children(child);
    if (parts.begin() != parts.end()) ++entries;
  }
  List<Annotation> list;
  list.reserve(entries);
  for (NodeIndex child : tree.children(annotation_block)) {
    const Node& node = tree.get_node(child);
    switch (node.rule) {
      case Rule::annotation:
        QUELLMOOR_TRY(add_annotation(text, tree, child, list));
        break;
      case Rule::close_bracket:
      case Rule::comment:
      case Rule::multiline_comment:
      case Rule::open_bracket:
        continue;
      default:
        return unexpected_node(kContext, node.rule);
    }
  }
  return list;
}

}  // namespace quellmoor::collect
