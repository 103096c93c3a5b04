// The parse tree: a flat list of rule-tagged byte spans.
//
// Nodes are addressed by 32-bit index and only ever appended. While a tree is built (the raw tree
// of a parse, where one node may stand under several parents), the children of every node live in
// one shared pool of links, chained per parent in link order, so linking a child costs one append
// and no per-node heap list exists. A cleaned tree needs no pool: its nodes stand in pre-order and
// each has one parent, so a node's first child is the node after it and each node names its next
// sibling. Walk a tree from node 0:
//
//   const Node& grammar = tree.get_node(tree.first_child(0));
//   for (NodeIndex child : tree.children(tree.first_child(0))) { ... tree.get_node(child).rule ...
//   }
//
// The tree holds no reference to the text; spans are offsets into the caller's text
// (see get_string_view in parse.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "quellmoor/parser/blocks.h"
#include "quellmoor/parser/fault.h"
#include "quellmoor/parser/rule.h"

namespace quellmoor::parser {

using NodeIndex = std::uint32_t;
using Offset = std::uint32_t;

inline constexpr std::uint32_t kNoLink = UINT32_MAX;

// The most nodes a tree holds, and links a raw tree: indices are 32 bits, and kNoLink names none.
inline constexpr std::uint32_t kMaxNodes = UINT32_MAX;

// The tail of a child chain is not kept in the node: children are only ever appended to nodes that
// are being built, and whoever builds them keeps the tail (see append_link).
struct Node {
  Offset start;  // 32 bits: first byte of the span
  Offset end;    // 32 bits: one past the last byte; equals start on failure
  // 32 bits: a tree being built: the head of this node's child chain in the pool; a cleaned tree:
  // the next sibling. kNoLink for none.
  std::uint32_t link;
  Rule rule;                  // 8 bits
  bool ok;                    // 8 bits: the application succeeded
  bool has_children = false;  // 8 bits, cleaned trees only: the node after this one is its child
};
static_assert(std::is_trivially_copyable_v<Node>);
static_assert(sizeof(Node) == 16);

struct ChildLink {
  NodeIndex child;     // 32 bits
  std::uint32_t next;  // 32 bits: next link of the same parent, kNoLink at the end
};
static_assert(std::is_trivially_copyable_v<ChildLink>);
static_assert(sizeof(ChildLink) == 8);

// Iterates the child indices of one node in the order they were linked: through the pool of links
// where the tree has one, else along the next-sibling chain.
class ChildRange {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = NodeIndex;
    using difference_type = std::ptrdiff_t;
    using pointer = const NodeIndex*;
    using reference = NodeIndex;

    iterator() = default;
    iterator(const ChildLink* links, const Node* nodes, std::uint32_t at)
        : links_(links), nodes_(nodes), at_(at) {}
    NodeIndex operator*() const { return links_ != nullptr ? links_[at_].child : at_; }
    iterator& operator++() {
      at_ = links_ != nullptr ? links_[at_].next : nodes_[at_].link;
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const iterator& other) const { return at_ == other.at_; }

   private:
    const ChildLink* links_ = nullptr;
    const Node* nodes_ = nullptr;
    std::uint32_t at_ = kNoLink;
  };

  ChildRange(const ChildLink* links, const Node* nodes, std::uint32_t first)
      : links_(links), nodes_(nodes), first_(first) {}
  iterator begin() const { return {links_, nodes_, first_}; }
  iterator end() const { return {links_, nodes_, kNoLink}; }
  bool empty() const { return first_ == kNoLink; }

 private:
  const ChildLink* links_;
  const Node* nodes_;
  std::uint32_t first_;
};

class Publisher {
 public:
  // A tree holding only the root: node 0, rule Grammar, span 0..0, ok.
  Publisher();

  // Appends a childless node and returns its index (the node count before the append). Beyond
  // kMaxNodes nodes, an internal fault.
  NodeIndex add_node(Rule rule, Offset start, Offset end, bool ok);
  // Appends child to parent's children; walks parent's children to find the end of them. In a
  // cleaned tree a first child must be the node right after its parent.
  void link_child(NodeIndex parent, NodeIndex child);
  void set_node_result(NodeIndex index, bool ok, Offset start, Offset end);
  // Bounds-checked read access; an index beyond the list is an internal fault.
  const Node& get_node(NodeIndex index) const;

  ChildRange children(NodeIndex index) const;
  // The first child of a node; an internal fault when it has none.
  NodeIndex first_child(NodeIndex index) const;
  std::uint32_t node_count() const { return static_cast<std::uint32_t>(nodes_.size()); }
  // Parent-child links: one per node but the root in a cleaned tree.
  std::uint32_t link_count() const {
    return static_cast<std::uint32_t>(cleaned_ ? nodes_.size() - 1 : links_.size());
  }

  // Reserves room for the given number of nodes and links.
  void reserve(std::size_t nodes, std::size_t links);

  // The cleaned copy of a raw tree: only successful, non-empty applications under successful,
  // non-empty ancestors, numbered in depth-first pre-order; a node linked under several kept
  // parents is copied once per parent. The raw tree's depth is bounded by the parser, so the walk
  // cannot run away. Absent where the copy would hold more than max_nodes nodes (a raw node under
  // many kept parents makes many copies); what was copied is freed.
  static std::optional<Publisher> clean(const Publisher& raw, std::uint32_t max_nodes = kMaxNodes);
  // The same cleaned copy, made while raw gives back the memory of its nodes and links as soon as
  // the copy has read them for the last time, so that the two trees are not both held whole. raw
  // is left unreadable but for being destroyed or assigned to; where the copy is absent, it is
  // found so before anything is given back, and raw stays whole. Costs a second walk of the tree.
  static std::optional<Publisher> clean_releasing(Publisher& raw,
                                                  std::uint32_t max_nodes = kMaxNodes);
  // One step of the cleaning: copies raw node n (when kept) with its subtree under new parent q.
  // False, with part of the subtree copied, where out comes to hold as many nodes as it may.
  static bool copy_clean_subtree(const Publisher& raw, Publisher& out, NodeIndex q, NodeIndex n);

 private:
  // The parse engine builds the raw tree on its hot path through the unchecked appends below and
  // probes the fields of remembered nodes directly.
  friend class Context;

  // A growing array of trivially copyable records. A raw tree of a large text takes megabytes,
  // so large arrays are mapped from the kernel and grown in place rather than copied (see
  // publisher.cpp).
  template <class T>
  class Pool {
   public:
    Pool() = default;
    Pool(const Pool& other) { copy_from(other); }
    Pool(Pool&& other) noexcept { take(other); }
    Pool& operator=(const Pool& other) {
      if (this != &other) {
        Pool copy(other);
        release();
        take(copy);
      }
      return *this;
    }
    Pool& operator=(Pool&& other) noexcept {
      if (this != &other) {
        release();
        take(other);
      }
      return *this;
    }
    ~Pool() { release(); }

    std::size_t size() const { return size_; }
    const T* data() const { return data_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    // Appends value; false, appending nothing, where the array holds its limit already. The one
    // test serves both the limit and growth, which stays out of line, off the engine's hot path.
    [[nodiscard]] bool push_back(const T& value) {
      if (size_ >= room_) [[unlikely]] {
        if (!grow()) return false;
      }
      data_[size_++] = value;
      return true;
    }
    // The most records push_back lets the array hold.
    void limit(std::size_t most) {
      limit_ = most;
      room_ = std::min(capacity_, limit_);
    }
    // Gives back the memory of records [from, to), which are not read again (see
    // discard_block_range).
    void discard(std::size_t from, std::size_t to) noexcept {
      discard_block_range(data_, capacity_ * sizeof(T), from * sizeof(T), to * sizeof(T));
    }
    void reserve(std::size_t count) {
      if (count <= capacity_) return;
      data_ = static_cast<T*>(
          grow_block(data_, capacity_ * sizeof(T), count * sizeof(T), size_ * sizeof(T)));
      capacity_ = count;
      room_ = std::min(capacity_, limit_);
    }

   private:
    [[gnu::noinline]] bool grow() {
      if (size_ >= limit_) return false;
      // Growth by half keeps the room unused at the end within a third of the array; large arrays
      // grow in place, so growing more often costs little.
      reserve(capacity_ < 64 ? 64 : capacity_ + capacity_ / 2);
      return true;
    }
    void copy_from(const Pool& other) {
      limit_ = other.limit_;
      reserve(other.size_);
      room_ = std::min(capacity_, limit_);
      if (other.size_ != 0) std::memcpy(data_, other.data_, other.size_ * sizeof(T));
      size_ = other.size_;
    }
    void take(Pool& other) noexcept {
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
      room_ = std::exchange(other.room_, 0);
      limit_ = other.limit_;
    }
    void release() noexcept {
      release_block(data_, capacity_ * sizeof(T));
      data_ = nullptr;
      size_ = capacity_ = room_ = 0;
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t room_ = 0;  // what push_back may fill without a further test: capacity or limit
    std::size_t limit_ = kMaxNodes;
  };
  // add_node and link_child without their checks: false, appending nothing, where the tree holds
  // its limit of nodes or links already (the engine refuses the text then). append_link takes the
  // last link of parent's chain (kNoLink while it has no child) and leaves the new last link in
  // it; in a cleaned tree the links are the children themselves.
  [[nodiscard]] bool append_node(Rule rule, Offset start, Offset end, bool ok, NodeIndex& index);
  [[nodiscard]] bool append_link(NodeIndex parent, NodeIndex child, std::uint32_t& last);
  std::uint32_t append_cleaned_link(NodeIndex parent, NodeIndex child, std::uint32_t last);
  // Appends beyond max_nodes nodes, or as many links, fail from now on.
  void limit(std::uint32_t max_nodes) {
    nodes_.limit(max_nodes);
    links_.limit(max_nodes);
  }
  // The empty cleaned tree, holding at most max_nodes nodes, that a cleaning of raw fills.
  static Publisher cleaned_copy_of(const Publisher& raw, std::uint32_t max_nodes);
  // The walk of copy_clean_subtree, copying into out unless it is null and reporting to track
  // every raw node and link it reads and every copy it makes (see publisher.cpp); false where out
  // holds its limit of nodes before the copy is whole.
  template <class Track>
  static bool walk_kept(const Publisher& raw, Publisher* out, Track& track, NodeIndex q,
                        NodeIndex n);

  Pool<Node> nodes_;
  Pool<ChildLink> links_;  // empty in a cleaned tree
  bool cleaned_ = false;
};

inline bool Publisher::append_node(Rule rule, Offset start, Offset end, bool ok, NodeIndex& index) {
  index = static_cast<NodeIndex>(nodes_.size());
  return nodes_.push_back(Node{start, end, kNoLink, rule, ok, false});
}

inline bool Publisher::append_link(NodeIndex parent, NodeIndex child, std::uint32_t& last) {
  if (cleaned_) {
    last = append_cleaned_link(parent, child, last);
    return true;
  }
  auto link = static_cast<std::uint32_t>(links_.size());
  if (!links_.push_back(ChildLink{child, kNoLink})) return false;
  if (last == kNoLink) {
    nodes_[parent].link = link;
  } else {
    links_[last].next = link;
  }
  last = link;
  return true;
}

inline std::uint32_t Publisher::append_cleaned_link(NodeIndex parent, NodeIndex child,
                                                    std::uint32_t last) {
  if (last == kNoLink) {
    if (child != parent + 1) internal_fault("a cleaned tree's first child must follow its parent");
    nodes_[parent].has_children = true;
  } else {
    nodes_[last].link = child;
  }
  return child;
}

}  // namespace quellmoor::parser
