#include "quellmoor/parser/publisher.h"

#include "quellmoor/parser/fault.h"

namespace quellmoor::parser {

namespace {

std::uint32_t checked_u32(std::size_t count, const char* what) {
  if (count >= UINT32_MAX) internal_fault(what);
  return static_cast<std::uint32_t>(count);
}

}  // namespace

Publisher::Publisher() { nodes_.push_back(Node{0, 0, kNoLink, kNoLink, Rule::Grammar, true}); }

NodeIndex Publisher::add_node(Rule rule, Offset start, Offset end, bool ok) {
  NodeIndex index = checked_u32(nodes_.size(), "parse tree node count exceeds 32 bits");
  nodes_.push_back(Node{start, end, kNoLink, kNoLink, rule, ok});
  return index;
}

void Publisher::link_child(NodeIndex parent, NodeIndex child) {
  if (parent >= nodes_.size() || child >= nodes_.size()) internal_fault("node index out of range");
  std::uint32_t link = checked_u32(links_.size(), "parse tree link count exceeds 32 bits");
  links_.push_back(ChildLink{child, kNoLink});
  Node& node = nodes_[parent];
  if (node.last_link == kNoLink) {
    node.first_link = link;
  } else {
    links_[node.last_link].next = link;
  }
  node.last_link = link;
}

void Publisher::set_node_result(NodeIndex index, bool ok, Offset start, Offset end) {
  if (index >= nodes_.size()) internal_fault("node index out of range");
  Node& node = nodes_[index];
  node.ok = ok;
  node.start = start;
  node.end = end;
}

const Node& Publisher::get_node(NodeIndex index) const {
  if (index >= nodes_.size()) internal_fault("node index out of range");
  return nodes_[index];
}

ChildRange Publisher::children(NodeIndex index) const {
  return ChildRange(links_.data(), get_node(index).first_link);
}

NodeIndex Publisher::first_child(NodeIndex index) const {
  const Node& node = get_node(index);
  if (node.first_link == kNoLink) internal_fault("node has no child");
  return links_[node.first_link].child;
}

void Publisher::reserve(std::size_t nodes, std::size_t links) {
  nodes_.reserve(nodes);
  links_.reserve(links);
}

Publisher Publisher::clean(const Publisher& raw) {
  Publisher out;
  out.reserve(raw.node_count() / 256, raw.node_count() / 256);
  if (raw.get_node(0).ok) {
    for (NodeIndex child : raw.children(0)) copy_clean_subtree(raw, out, 0, child);
  }
  return out;
}

// Recursive; the parser bounds the depth of the raw tree, which bounds this walk.
void Publisher::copy_clean_subtree(const Publisher& raw, Publisher& out, NodeIndex q, NodeIndex n) {
  const Node& node = raw.get_node(n);
  if (!node.ok || node.start == node.end) return;
  NodeIndex k = out.add_node(node.rule, node.start, node.end, true);
  out.link_child(q, k);
  for (NodeIndex child : raw.children(n)) copy_clean_subtree(raw, out, k, child);
}

}  // namespace quellmoor::parser
