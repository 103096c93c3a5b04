// The memoising rule application: the state of one parse and how a rule is applied.
//
// Every grammar rule is a body with the signature of Body and runs only through apply_rule or
// apply_unremembered_rule, which record the application as a node of the raw tree and link it
// under the caller's node. apply_rule also remembers the outcome per (rule, position), so that the
// body of a remembered rule runs at most once at one position:
//
//   Match m = apply_rule(Rule::Grammar, ctx, 0, src, 0, grammar);
//
// apply_unremembered_rule remembers nothing: its body runs each time the rule is asked for, and a
// second application at one position makes a node of its own with an equal subtree. The grammar
// remembers only the rules it asks for again at one position (grammar.h, remembered()), and the
// whole text; every other rule goes through apply_unremembered_rule.
//
// A body never touches the tree or the memo itself.
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "quellmoor/parser/address_sanitizer.h"
#include "quellmoor/parser/fault.h"
#include "quellmoor/parser/parse.h"
#include "quellmoor/parser/publisher.h"
#include "quellmoor/parser/rule.h"
#include "source.h"

namespace quellmoor::parser {

class Context;

// A rule body: (own node, context, source, start) -> (ok, end), (false, start) on failure.
using Body = Match (*)(NodeIndex self, Context& ctx, const Source& src, Offset start);

// How deeply rule applications may nest before the whole parse is refused. Real files nest about
// a dozen levels; only a chain of exponents ("1e1e1e...", two levels per "e") nests without bound.
// One level (the application and its body) takes about 200 bytes of stack in an optimised build,
// 400 unoptimised and 750 under the address sanitizer, so 500 levels stay within 400 KiB of a
// 1 MiB thread stack.
inline constexpr std::uint32_t kMaxDepth = 500;

#ifdef __OPTIMIZE__
inline constexpr bool kOptimised = true;
#else
inline constexpr bool kOptimised = false;
#endif

// Stack that a parse leaves free below its deepest application, for what may run beneath it: one
// more body, the allocator, throwing std::bad_alloc, a signal handler. A level takes about four
// times as much stack under the address sanitizer and twice as much unoptimised, and the reserve
// grows by a few of them.
inline constexpr std::size_t kStackReserve =
    (kAddressSanitized || !kOptimised ? 12 : 8) * std::size_t{1024};

// Stack that the caller of a parse needs below it for what follows at its level: the model builder
// and the conversion to class values reach about 18 KiB below the call in an optimised build,
// 36 KiB unoptimised and 68 KiB under the address sanitizer. A call that arrives with less room is
// refused as a text nested too deep is, before anything is parsed, so that nothing after the parse
// runs off the stack.
inline constexpr std::size_t kFollowingKiB = kAddressSanitized ? 80 : kOptimised ? 20 : 40;
inline constexpr std::size_t kFollowingRoom = kFollowingKiB * 1024;

// Stack a parse may take below where it begins when nothing is known of the stack it runs on.
// With kStackReserve beneath, it is exactly the room that what follows the parse needs; in an
// optimised build that fits where a call from the interpreter arrives on the smallest thread stack
// the interpreter makes (32 KiB, of which such a call finds about 23 KiB free).
inline constexpr std::size_t kUnknownStackRoom = kFollowingRoom - kStackReserve;

// The lowest stack address a parse on the calling thread may reach: kStackReserve above the
// lowest address the thread's stack may reach, or kUnknownStackRoom below the caller where that
// cannot be learnt or the caller runs on another stack than the thread's own (a coroutine's, made
// by the program).
std::uintptr_t stack_floor() noexcept;

// Whether a parse whose floor is `floor` leaves the caller kFollowingRoom below where it is now.
bool leaves_following_room(std::uintptr_t floor) noexcept;

// The stack a thread runs on: the addresses above `low` up to `high`, empty where not learnt.
struct StackBounds {
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;

  bool holds(std::uintptr_t at) const noexcept { return low < at && at <= high; }
  bool operator==(const StackBounds&) const = default;
};

// Two ways the calling thread's stack is told, empty where they cannot tell it. The C library's
// report reads /proc/self/maps on the main thread; main_stack is the stack's resource limit counted
// down from the top of the main thread's stack, as the kernel counts it (under an unlimited limit,
// the part of it that stack_floor counts on without looking at its mapping), where the caller
// stands on it.
StackBounds reported_stack() noexcept;
StackBounds main_stack(rlim_t resource_limit) noexcept;

// Where the stack of the running function stands.
inline std::uintptr_t stack_position() noexcept {
  return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
}

// The remembered applications of one parse: an open-addressing table of node indices, probed
// linearly. A slot holds the index of the node an application created, or 0 (the root, which is
// never remembered) when empty; the node itself carries the key (rule, start) and the outcome
// (ok, end), so a slot is 4 bytes and the table holds nothing twice.
//
// Slots are laid out by position: each run of 512 positions owns a region of 1 << density_ slots.
// Below a slot per position neighbouring positions share one home slot, since the grammar applies
// rules at few positions (token starts); above it a position owns 1 << (density_ - 9) consecutive
// slots, chosen further by the low bits of the rule.
// A parse works forwards through the text, so neighbouring lookups fall into one cache line and
// one page. The regions of successive runs are scattered by an odd multiplier, so that a stretch
// of positions denser than the slots it owns spills into unrelated regions instead of one ever
// longer cluster; the table doubles its slots per position when the remembered applications
// outnumber half the slots of the text, or when one probe runs long. It starts with room for
// one application in eight bytes, more than realistic text remembers, so that text which makes
// fewer (blanks, long comments) holds no more table than that. Runs are scattered only among the
// 512 regions of their own block: the region count is a power of two, up to twice the runs of the
// text, and a scatter over the whole table would touch every large page of it.
class Memo {
 public:
  explicit Memo(Offset length);
  Memo(const Memo&) = delete;
  Memo& operator=(const Memo&) = delete;
  ~Memo() { release(); }

  // Where a lookup ended: the remembered node of (rule, pos), or 0 and the empty slot that ended
  // the probe.
  struct Probe {
    NodeIndex node;
    std::size_t slot;
    unsigned density;
  };

  Probe find(const Node* nodes, Rule rule, Offset pos) const {
    for (std::size_t i = home(rule, pos);; i = (i + 1) & mask_) {
      NodeIndex node = slots_[i];
      if (node == 0 || (nodes[node].rule == rule && nodes[node].start == pos)) {
        return {node, i, density_};
      }
    }
  }

  // Remembers node for (rule, pos) after a find that missed. The slots the probe passed are still
  // taken (nothing is ever removed), so the search for a free slot resumes where it ended, unless
  // the table has grown since.
  void insert(const Node* nodes, Rule rule, Offset pos, NodeIndex node, const Probe& missed) {
    if (count_ + 1 > limit_ && density_ < kMaxDensity) grow(nodes);
    ++count_;
    std::size_t from = home(rule, pos);
    std::size_t at = place_from(missed.density == density_ ? missed.slot : from, node);
    // A stretch of text that makes more applications per position than it owns slots builds one
    // ever longer cluster long before the table as a whole fills up: grow as soon as a probe
    // gets long. With a slot per rule at every position no key ever leaves its own slot.
    if (((at - from) & mask_) > kLongProbe && density_ < kMaxDensity) grow(nodes);
  }

  // Frees the table once the parse is over; nothing may be found or remembered after it.
  void release() noexcept;

  std::uint64_t slot_count() const { return mask_ + 1; }
  std::uint64_t size() const { return count_; }

 private:
  static constexpr unsigned kRunBits = 9;
  static constexpr unsigned kRuleBits = 6;  // 41 rules
  static constexpr unsigned kFirstDensity = 7;
  // A slot per rule at every position.
  static constexpr unsigned kMaxDensity = kRunBits + kRuleBits;
  static constexpr std::size_t kLongProbe = 256;
  static constexpr std::uint64_t kScatter = 0x9E3779B97F4A7C15u;  // odd
  static constexpr std::uint64_t kBlockMask = 511;                // 512 regions to a block

  std::size_t home(Rule rule, Offset pos) const {
    std::uint64_t in_order = pos >> kRunBits;
    std::size_t run = static_cast<std::size_t>(
        ((in_order & ~kBlockMask) | ((in_order * kScatter) & kBlockMask)) & run_mask_);
    std::size_t within =
        (static_cast<std::size_t>(pos & ((1u << kRunBits) - 1)) << spread_) >> pack_;
    std::size_t by_rule = static_cast<std::size_t>(rule) & ((std::size_t{1} << spread_) - 1);
    return (run << density_) | within | by_rule;
  }
  std::size_t place_from(std::size_t i, NodeIndex node) {
    while (slots_[i] != 0) i = (i + 1) & mask_;
    slots_[i] = node;
    return i;
  }
  NodeIndex* allocate(unsigned density) const;
  // Makes density the table's own, with slots as its block.
  void adopt(unsigned density, NodeIndex* slots);
  void grow(const Node* nodes);

  // Allocated zeroed, so the pages of regions that no run maps to are never touched.
  NodeIndex* slots_ = nullptr;
  std::uint64_t positions_;  // length + 1
  std::uint64_t run_mask_;   // run regions - 1 (a power of two minus one)
  std::uint64_t mask_ = 0;   // slots - 1
  unsigned density_ = 0;     // log2 of the slots per run
  unsigned spread_ = 0;      // log2 of the slots per position, where a position owns several
  unsigned pack_ = 0;        // log2 of the positions per slot, where several share one
  std::uint64_t count_ = 0;
  std::uint64_t limit_ = 0;  // the count above which the table grows
};

// The state of one parse: the raw tree being built, the memo, and the nesting of applications.
class Context {
 public:
  // A raw tree that would need more than max_nodes nodes or links refuses the text.
  explicit Context(Offset length, std::uint32_t max_nodes = kMaxNodes);
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  Publisher tree;
  Memo memo;
  // Applications in progress.
  std::uint32_t depth = 0;
  // No application begins below this stack address (0: no bound but the depth).
  std::uintptr_t stack_floor = 0;
  // Set once the nesting exceeded kMaxDepth or the stack, or the raw tree its limit: the text is
  // refused as a whole, and every further application fails at once so that the parse unwinds.
  bool refused = false;

  Memo::Probe remembered(Rule rule, Offset pos) const {
    return memo.find(tree.nodes_.data(), rule, pos);
  }
  Match outcome(NodeIndex node) const {
    const Node& n = tree.nodes_[node];
    return {n.ok, n.end};
  }
  // A new node for rule, open for children until finish; false where the tree holds its limit.
  bool begin(Rule rule, NodeIndex& node) {
    if (!tree.append_node(rule, 0, 0, false, node)) return false;
    open_[depth + 1] = {node, kNoLink};
    return true;
  }
  // Rules link only under the application that runs them, which is the innermost one open. A
  // link beyond the tree's limit refuses the text instead.
  void link(NodeIndex parent, NodeIndex child) {
    Open& at = open_[depth];
    if (at.node != parent) internal_fault("a rule linked a child outside its own application");
    if (!tree.append_link(parent, child, at.last)) refused = true;
  }
  void finish(Rule rule, NodeIndex node, Offset start, Match m, const Memo::Probe& missed) {
    // The node carries its memo key, so it must hold its start before the memo can rehash it.
    finish_unremembered(node, start, m);
    memo.insert(tree.nodes_.data(), rule, start, node, missed);
  }
  void finish_unremembered(NodeIndex node, Offset start, Match m) {
    Node& n = tree.nodes_[node];
    n.ok = m.ok;
    n.start = start;
    n.end = m.end;
  }

 private:
  // The node open at each depth, the root at 0, with the last link of its children so far.
  struct Open {
    NodeIndex node;
    std::uint32_t last;
  };
  std::unique_ptr<Open[]> open_;
};

// parse with a bound on the nodes and links of the raw tree and the nodes of the cleaned one: a
// text that would need more is refused as a text too long for 32-bit offsets is. parse itself
// bounds them by what 32-bit indices can address.
std::optional<Publisher> parse_within(std::string_view text, std::uint32_t max_nodes,
                                      StackRoom room = stack_room());

namespace detail {

template <bool kRemember, class B>
inline Match apply(Rule rule, Context& ctx, NodeIndex parent, const Source& src, Offset pos,
                   B body) {
  if (ctx.refused) return {false, pos};
  Memo::Probe probe{};
  if constexpr (kRemember) {
    probe = ctx.remembered(rule, pos);
    if (probe.node != 0) {
      ctx.link(parent, probe.node);
      return ctx.outcome(probe.node);
    }
  }
  NodeIndex node = 0;
  if (ctx.depth == kMaxDepth || stack_position() < ctx.stack_floor || !ctx.begin(rule, node)) {
    ctx.refused = true;
    return {false, pos};
  }
  ++ctx.depth;
  Match m = body(node, ctx, src, pos);
  --ctx.depth;
  if constexpr (kRemember) {
    ctx.finish(rule, node, pos, m, probe);
  } else {
    ctx.finish_unremembered(node, pos, m);
  }
  ctx.link(parent, node);
  return m;
}

}  // namespace detail

// Applies rule at pos under parent: a remembered outcome is linked again and returned; otherwise a
// new node runs the body, is remembered, and is linked once the body has finished. The body is
// anything callable like a Body; defined here so that the hot path inlines into its callers.
template <class B>
inline Match apply_rule(Rule rule, Context& ctx, NodeIndex parent, const Source& src, Offset pos,
                        B body) {
  return detail::apply<true>(rule, ctx, parent, src, pos, body);
}

// apply_rule for a rule that is never asked for twice at one position, or whose body costs no more
// to run again than a lookup: the body always runs and nothing is remembered. A second application
// at the same position makes a node of its own with an equal subtree, which cleaning copies just as
// it copies a remembered node under each of its parents, so the cleaned tree is the same.
template <class B>
inline Match apply_unremembered_rule(Rule rule, Context& ctx, NodeIndex parent, const Source& src,
                                     Offset pos, B body) {
  return detail::apply<false>(rule, ctx, parent, src, pos, body);
}

}  // namespace quellmoor::parser
