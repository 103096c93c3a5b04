#include "quellmoor/parser/publisher.h"

#include <vector>

#include "quellmoor/parser/fault.h"

namespace quellmoor::parser {

Publisher::Publisher() { nodes_.push_back(Node{0, 0, kNoLink, Rule::Grammar, true, false}); }

NodeIndex Publisher::add_node(Rule rule, Offset start, Offset end, bool ok) {
  return append_node(rule, start, end, ok);
}

void Publisher::link_child(NodeIndex parent, NodeIndex child) {
  if (parent >= nodes_.size() || child >= nodes_.size()) internal_fault("node index out of range");
  std::uint32_t last = kNoLink;
  if (cleaned_) {
    for (NodeIndex sibling : children(parent)) last = sibling;
  } else if ((last = nodes_[parent].link) != kNoLink) {
    while (links_[last].next != kNoLink) last = links_[last].next;
  }
  append_link(parent, child, last);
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
  const Node& node = get_node(index);
  if (cleaned_) return ChildRange(nullptr, nodes_.data(), node.has_children ? index + 1 : kNoLink);
  return ChildRange(links_.data(), nullptr, node.link);
}

NodeIndex Publisher::first_child(NodeIndex index) const {
  ChildRange range = children(index);
  if (range.empty()) internal_fault("node has no child");
  return *range.begin();
}

void Publisher::reserve(std::size_t nodes, std::size_t links) {
  nodes_.reserve(nodes);
  links_.reserve(links);
}

Publisher Publisher::clean(const Publisher& raw) {
  if (raw.cleaned_) return raw;
  Publisher out;
  out.cleaned_ = true;
  // Realistic text keeps about one raw node in five. Room for one in four is taken up front, so that
  // the copy is mapped at once in large pages rather than regrown from the heap page by page; only
  // the room actually written becomes resident.
  out.reserve(raw.node_count() / 4, 0);
  if (raw.get_node(0).ok) {
    for (NodeIndex child : raw.children(0)) copy_clean_subtree(raw, out, 0, child);
  }
  return out;
}

namespace {

bool kept(const Node& node) { return node.ok && node.start != node.end; }

}  // namespace

// Depth first with an explicit stack of open nodes, so that no raw tree, however deep, can exhaust
// the machine stack. Copies come out in pre-order, children in link order.
void Publisher::copy_clean_subtree(const Publisher& raw, Publisher& out, NodeIndex q, NodeIndex n) {
  if (raw.cleaned_) internal_fault("a cleaned tree is cleaned again");
  const Node& top = raw.get_node(n);
  if (!kept(top)) return;
  struct Open {
    std::uint32_t next_link;  // the raw link still to visit
    NodeIndex copy;           // the node's copy in out
    std::uint32_t last;       // the last link of the copy's children so far
  };
  NodeIndex top_copy = out.add_node(top.rule, top.start, top.end, true);
  out.link_child(q, top_copy);
  std::vector<Open> open{{top.link, top_copy, kNoLink}};
  while (!open.empty()) {
    Open& at = open.back();
    // Most children are failed attempts (comments tried at every blank): pass over them in a
    // tight loop.
    std::uint32_t next = at.next_link;
    while (next != kNoLink && !kept(raw.nodes_[raw.links_[next].child])) {
      next = raw.links_[next].next;
    }
    if (next == kNoLink) {
      open.pop_back();
      continue;
    }
    const ChildLink& link = raw.links_[next];
    at.next_link = link.next;
    const Node& child = raw.nodes_[link.child];
    NodeIndex copy = out.append_node(child.rule, child.start, child.end, true);
    at.last = out.append_cleaned_link(at.copy, copy, at.last);
    open.push_back({child.link, copy, kNoLink});
  }
}

}  // namespace quellmoor::parser
