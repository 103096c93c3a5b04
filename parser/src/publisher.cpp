#include "quellmoor/parser/publisher.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "quellmoor/parser/fault.h"

namespace quellmoor::parser {

Publisher::Publisher() {
  // No limit is set before the root.
  static_cast<void>(nodes_.push_back(Node{0, 0, kNoLink, Rule::Grammar, true, false}));
}

NodeIndex Publisher::add_node(Rule rule, Offset start, Offset end, bool ok) {
  NodeIndex index = 0;
  if (!append_node(rule, start, end, ok, index)) {
    internal_fault("parse tree node count exceeds 32 bits");
  }
  return index;
}

void Publisher::link_child(NodeIndex parent, NodeIndex child) {
  if (parent >= nodes_.size() || child >= nodes_.size()) internal_fault("node index out of range");
  std::uint32_t last = kNoLink;
  if (cleaned_) {
    for (NodeIndex sibling : children(parent)) last = sibling;
  } else if ((last = nodes_[parent].link) != kNoLink) {
    while (links_[last].next != kNoLink) last = links_[last].next;
  }
  if (!append_link(parent, child, last)) internal_fault("parse tree link count exceeds 32 bits");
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

namespace {

bool kept(const Node& node) {
  return node.ok && node.start != node.end;
}

// What a plain cleaning needs to know of its walk: nothing.
struct Untracked {
  void node_read(NodeIndex) {}
  void link_read(std::uint32_t) {}
  void copied() {}
  void step() {}
};

// Memory is given back in runs of 2 MiB of a raw array.
constexpr unsigned kNodeRunBits = 17;  // 16-byte nodes
constexpr unsigned kLinkRunBits = 18;  // 8-byte links

// The first walk of a releasing cleaning: after how many copies each run of raw nodes and of raw
// links is read for the last time. The copies are counted beyond 32 bits, so that a copy too large
// for a tree is found at the end.
struct LastReads {
  std::vector<std::uint32_t> nodes;
  std::vector<std::uint32_t> links;
  std::uint64_t copies = 0;

  void node_read(NodeIndex n) { nodes[n >> kNodeRunBits] = static_cast<std::uint32_t>(copies); }
  void link_read(std::uint32_t l) { links[l >> kLinkRunBits] = static_cast<std::uint32_t>(copies); }
  void copied() { ++copies; }
  void step() {}
};

// The second walk, which copies: once more copies have been made than when a run was last read,
// the walk has passed it for good and its memory goes back.
template <class NodePool, class LinkPool>
class Releases {
 public:
  Releases(const LastReads& last, NodePool& nodes, LinkPool& links) : nodes_(nodes), links_(links) {
    due_.reserve(last.nodes.size() + last.links.size());
    for (std::uint32_t run = 0; run < last.nodes.size(); ++run) {
      due_.push_back({last.nodes[run], run, false});
    }
    for (std::uint32_t run = 0; run < last.links.size(); ++run) {
      due_.push_back({last.links[run], run, true});
    }
    std::sort(due_.begin(), due_.end(),
              [](const Due& a, const Due& b) { return a.after < b.after; });
  }

  void node_read(NodeIndex) {}
  void link_read(std::uint32_t) {}
  void copied() { ++copies_; }
  // Called where the walk holds no reference into the raw tree.
  void step() {
    while (next_ < due_.size() && due_[next_].after < copies_) {
      const Due& run = due_[next_++];
      if (run.links) {
        discard(links_, run.run, kLinkRunBits);
      } else {
        discard(nodes_, run.run, kNodeRunBits);
      }
    }
  }

 private:
  struct Due {
    std::uint32_t after;  // copies made when the run was last read
    std::uint32_t run;
    bool links;
  };
  template <class Pool>
  static void discard(Pool& pool, std::uint32_t run, unsigned bits) {
    std::size_t from = std::size_t{run} << bits;
    pool.discard(from, std::min(pool.size(), from + (std::size_t{1} << bits)));
  }

  NodePool& nodes_;
  LinkPool& links_;
  std::vector<Due> due_;
  std::size_t next_ = 0;
  std::uint32_t copies_ = 0;
};

}  // namespace

Publisher Publisher::cleaned_copy_of(const Publisher& raw, std::uint32_t max_nodes) {
  Publisher out;
  out.cleaned_ = true;
  out.limit(max_nodes);
  // Realistic text keeps about one raw node in five. Room for one in four is taken up front, so
  // that the copy is mapped at once in large pages rather than regrown from the heap page by page;
  // only the room actually written becomes resident.
  out.reserve(raw.node_count() / 4, 0);
  return out;
}

std::optional<Publisher> Publisher::clean(const Publisher& raw, std::uint32_t max_nodes) {
  if (max_nodes == 0) return std::nullopt;  // not even the root
  if (raw.cleaned_) {
    if (raw.node_count() > max_nodes) return std::nullopt;
    return raw;
  }
  Publisher out = cleaned_copy_of(raw, max_nodes);
  if (raw.get_node(0).ok) {
    for (NodeIndex child : raw.children(0)) {
      if (!copy_clean_subtree(raw, out, 0, child)) return std::nullopt;
    }
  }
  return out;
}

std::optional<Publisher> Publisher::clean_releasing(Publisher& raw, std::uint32_t max_nodes) {
  if (raw.cleaned_ || !raw.get_node(0).ok || max_nodes == 0) return clean(raw, max_nodes);
  // The root's children are walked here rather than through children(0), so that the reads of its
  // links are seen too.
  auto walk = [&raw](Publisher* out, auto& track) {
    track.node_read(0);
    for (std::uint32_t l = raw.nodes_[0].link; l != kNoLink;) {
      track.step();
      track.link_read(l);
      NodeIndex child = raw.links_[l].child;
      std::uint32_t next = raw.links_[l].next;
      walk_kept(raw, out, track, 0, child);
      l = next;
    }
  };
  LastReads last;
  last.nodes.assign((raw.nodes_.size() >> kNodeRunBits) + 1, 0);
  last.links.assign((raw.links_.size() >> kLinkRunBits) + 1, 0);
  walk(nullptr, last);
  // Beside the root. The first walk copies nothing and gives nothing back, so raw is still whole.
  if (last.copies >= max_nodes) return std::nullopt;

  Publisher out = cleaned_copy_of(raw, max_nodes);
  Releases releases(last, raw.nodes_, raw.links_);
  walk(&out, releases);
  return out;
}

// One kept node with its subtree; see walk_kept.
bool Publisher::copy_clean_subtree(const Publisher& raw, Publisher& out, NodeIndex q, NodeIndex n) {
  if (raw.cleaned_) internal_fault("a cleaned tree is cleaned again");
  Untracked untracked;
  return walk_kept(raw, &out, untracked, q, n);
}

// Depth first with an explicit stack of open nodes, so that no raw tree, however deep, can exhaust
// the machine stack. Copies come out in pre-order, children in link order.
template <class Track>
bool Publisher::walk_kept(const Publisher& raw, Publisher* out, Track& track, NodeIndex q,
                          NodeIndex n) {
  track.node_read(n);
  const Node& top = raw.get_node(n);
  if (!kept(top)) return true;
  struct Open {
    std::uint32_t next_link;  // the raw link still to visit
    NodeIndex copy;           // the node's copy in out
    std::uint32_t last;       // the last link of the copy's children so far
  };
  NodeIndex top_copy = 0;
  if (out != nullptr) {
    if (!out->append_node(top.rule, top.start, top.end, true, top_copy)) return false;
    out->link_child(q, top_copy);
  }
  track.copied();
  std::vector<Open> open{{top.link, top_copy, kNoLink}};
  while (!open.empty()) {
    track.step();
    Open& at = open.back();
    // Most children are failed attempts (comments tried at every blank): pass over them in a
    // tight loop.
    std::uint32_t next = at.next_link;
    for (; next != kNoLink; next = raw.links_[next].next) {
      track.link_read(next);
      NodeIndex child = raw.links_[next].child;
      track.node_read(child);
      if (kept(raw.nodes_[child])) break;
    }
    if (next == kNoLink) {
      open.pop_back();
      continue;
    }
    const ChildLink& link = raw.links_[next];
    at.next_link = link.next;
    const Node& child = raw.nodes_[link.child];
    NodeIndex copy = 0;
    if (out != nullptr) {
      if (!out->append_node(child.rule, child.start, child.end, true, copy)) return false;
      at.last = out->append_cleaned_link(at.copy, copy, at.last);
    }
    track.copied();
    open.push_back({child.link, copy, kNoLink});
  }
  return true;
}

}  // namespace quellmoor::parser
