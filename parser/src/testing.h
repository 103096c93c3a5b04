// Test support: one rule (or one whitespace class) applied alone at position 0 of a text, and a
// compact printing of cleaned trees.
//
//   RuleRun run = run_rule(Rule::number, "0x1F");
//   // run.match == (true, 4); print_children(run.tree, 0) == "(number 0 4 (hex 0 4))"
#pragma once

#include <string>
#include <string_view>

#include "engine.h"
#include "grammar.h"
#include "quellmoor/parser/publisher.h"
#include "source.h"

namespace quellmoor::parser::testing {

struct RuleRun {
  Match match;
  // The cleaned tree; what the run applied, where kept, stands under its root.
  Publisher tree;
};

// Runs step(root, ctx, src) -> Match on a fresh parse of text, with the root as the parent.
template <class Step>
RuleRun run_at_root(std::string_view text, Step step) {
  Source src(text);
  Context ctx(src.length);
  Match m = step(NodeIndex{0}, ctx, src);
  return {m, *Publisher::clean(ctx.tree)};
}

inline RuleRun run_rule(Rule rule, std::string_view text) {
  return run_at_root(text, [rule](NodeIndex root, Context& ctx, const Source& src) {
    return apply_rule(rule, ctx, root, src, 0, body_of(rule));
  });
}

// "(rule start end child...)"
inline std::string print_node(const Publisher& tree, NodeIndex index) {
  const Node& node = tree.get_node(index);
  std::string out = "(";
  out += rule_name(node.rule);
  out += ' ' + std::to_string(node.start) + ' ' + std::to_string(node.end);
  for (NodeIndex child : tree.children(index)) out += ' ' + print_node(tree, child);
  return out + ')';
}

// The children of a node, printed and separated by blanks.
inline std::string print_children(const Publisher& tree, NodeIndex index) {
  std::string out;
  for (NodeIndex child : tree.children(index)) {
    if (!out.empty()) out += ' ';
    out += print_node(tree, child);
  }
  return out;
}

}  // namespace quellmoor::parser::testing
