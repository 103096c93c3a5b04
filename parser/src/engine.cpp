#include "engine.h"

#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>

#include "quellmoor/parser/blocks.h"

namespace quellmoor::parser {

Memo::Memo(Offset length) : positions_(std::uint64_t{length} + 1) {
  std::uint64_t runs = (positions_ + (1u << kRunBits) - 1) >> kRunBits;
  std::uint64_t regions = 1;
  while (regions < runs) regions <<= 1;
  run_mask_ = regions - 1;
  adopt(kFirstDensity, allocate(kFirstDensity));
}

NodeIndex* Memo::allocate(unsigned density) const {
  std::uint64_t slots = (run_mask_ + 1) << density;
  return static_cast<NodeIndex*>(allocate_block(slots * sizeof(NodeIndex)));
}

void Memo::adopt(unsigned density, NodeIndex* slots) {
  slots_ = slots;
  density_ = density;
  spread_ = density > kRunBits ? density - kRunBits : 0;
  pack_ = density < kRunBits ? kRunBits - density : 0;
  mask_ = ((run_mask_ + 1) << density) - 1;
  // Half the slots of the runs the text covers.
  limit_ = (positions_ << density) >> (kRunBits + 1);
}

void Memo::release() noexcept {
  release_block(slots_, (mask_ + 1) * sizeof(NodeIndex));
  slots_ = nullptr;
}

void Memo::grow(const Node* nodes) {
  // Nothing changes before the new block is there: a growth that runs out of memory leaves the
  // table whole, to be freed with the size it has.
  NodeIndex* grown = allocate(density_ + 1);
  NodeIndex* old = slots_;
  std::uint64_t old_slots = mask_ + 1;
  adopt(density_ + 1, grown);
  for (std::uint64_t i = 0; i < old_slots; ++i) {
    if (NodeIndex node = old[i]) place_from(home(nodes[node].rule, nodes[node].start), node);
  }
  release_block(old, old_slots * sizeof(NodeIndex));
}

namespace {

// The lowest address of the calling thread's stack, or 0 where it cannot be learnt.
std::uintptr_t stack_limit() noexcept {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* low = nullptr;
  std::size_t size = 0;
  int got = pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  return got == 0 ? reinterpret_cast<std::uintptr_t>(low) : 0;
}

}  // namespace

std::uintptr_t stack_floor() noexcept {
  // A thread's stack never moves, but asking costs a read of /proc/self/maps on the main thread,
  // whose limit is the stack's resource limit: ask again only when that limit has changed.
  struct Known {
    bool asked = false;
    rlim_t resource_limit = 0;
    std::uintptr_t limit = 0;
  };
  thread_local Known known;
  rlimit stack{};
  if (getrlimit(RLIMIT_STACK, &stack) != 0) return 0;
  if (!known.asked || known.resource_limit != stack.rlim_cur) {
    known = {true, stack.rlim_cur, stack_limit()};
  }
  return known.limit == 0 ? 0 : known.limit + kStackReserve;
}

Context::Context(Offset length) : memo(length), open_(new Open[kMaxDepth + 1]) {
  open_[0] = {0, kNoLink};
  // Realistic text makes about 0.12 nodes and 0.13 links per byte (failed attempts at bytes where
  // a rule cannot begin leave none). Room for half of that, up to a million of each, is taken up
  // front, so that an ordinary file's arrays grow once at most; beyond it they grow in place as the
  // text needs, and text that makes few nodes (blanks, long comments) holds little address space.
  std::size_t room = std::min(std::size_t{length} / 16, std::size_t{1} << 20);
  if (room > 0) tree.reserve(room, room);
}

}  // namespace quellmoor::parser
