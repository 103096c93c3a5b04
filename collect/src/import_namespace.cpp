/*
 * Builds an ImportNamespace from its parse-tree node. The quoted source path, the dotted import
 * name split into parts and an optional wildcard flag each come from the child with the matching
 * rule. Comments are skipped and any other rule fails with unexpected_node.
 */
#include "builder.h"

namespace quellmoor::collect {

using namespace detail;

Result<ImportNamespace> ImportNamespace::new_(std::string_view text, const Publisher& tree,
                                              NodeIndex node) {
  std::optional<Text> from;
  std::optional<List<Text>> imports;
  bool wildcard = false;
  for (NodeIndex child : tree.children(node)) {
    const Node& part = tree.get_node(child);
    switch (part.rule) {
      case Rule::file_path:
        from = strip_quotes(text, part);
        break;
      case Rule::type_ref:
        // A later type_ref replaces an earlier one rather than adding to it.
        imports = split_dotted(node_view(text, part));
        break;
      case Rule::wildcard:
        // Stays false unless a wildcard child appears, so it is the only part that may be missing.
        wildcard = true;
        break;
      default:
        if (is_comment(part.rule)) continue;
        return unexpected_node("ImportNamespace::new", part.rule);
    }
  }
  // The import name is checked first, so a node lacking both parts reports the 'import' message.
  if (!imports) return program_bug("Uninitialized value: 'import' in ImportNamespace::new");
  if (!from) return program_bug("Uninitialized value: 'from' in ImportNamespace::new");
  return ImportNamespace{std::move(*from), std::move(*imports), wildcard};
}

}  // namespace quellmoor::collect
