/*
 * Builds an ImportModel from its parse-tree node. A file_path child supplies the path through
 * strip_quotes, and comments are skipped. Any other rule fails with unexpected_node, and a node
 * with no file_path is reported as a program bug.
 */
#include "builder.h"

namespace quellmoor::collect {

using namespace detail;

Result<ImportModel> ImportModel::new_(std::string_view text, const Publisher& tree,
                                      NodeIndex node) {
  std::optional<Text> file_path;
  for (NodeIndex child : tree.children(node)) {
    const Node& part = tree.get_node(child);
    switch (part.rule) {
      case Rule::file_path:
        // If several file_path children appear, the last one wins.
        file_path = strip_quotes(text, part);
        break;
      default:
        if (is_comment(part.rule)) continue;
        return unexpected_node("ImportModel::new", part.rule);
    }
  }
  if (!file_path) return program_bug("Uninitialized value: filepath in ImportModel::new");
  return ImportModel{std::move(*file_path)};
}

}  // namespace quellmoor::collect
