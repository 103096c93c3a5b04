// Parse trees built by hand, for the trees the grammar never produces. Each node spans the text
// appended while it is open; a blank follows every closed node.
//
//   HandTree t;
//   NodeIndex s = t.open(0, Rule::structure);
//   t.leaf(s, Rule::type_dec, "Point");
//   t.close(s);
//   auto built = Structure::new_(t.text, t.tree, s);
#pragma once

#include <string>
#include <string_view>

#include "quellmoor/parser/publisher.h"
#include "quellmoor/parser/rule.h"

namespace quellmoor::collect::test_support {

using parser::NodeIndex;
using parser::Offset;
using parser::Rule;

struct HandTree {
  parser::Publisher tree;
  std::string text;

  NodeIndex open(NodeIndex parent, Rule rule) {
    NodeIndex node = tree.add_node(rule, end(), end(), true);
    tree.link_child(parent, node);
    return node;
  }
  void close(NodeIndex node) {
    tree.set_node_result(node, true, tree.get_node(node).start, end());
    text += ' ';
  }
  NodeIndex leaf(NodeIndex parent, Rule rule, std::string_view bytes) {
    NodeIndex node = open(parent, rule);
    text += bytes;
    close(node);
    return node;
  }

 private:
  Offset end() const { return static_cast<Offset>(text.size()); }
};

}  // namespace quellmoor::collect::test_support
