#include "engine.h"

#include <pthread.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "quellmoor/parser/blocks.h"

// The stack pointer at the program's start, as the C library recorded it. Weak: a C library that
// does not export it leaves it null, and the top of the main stack is then checked less closely.
extern "C" [[gnu::weak]] void* __libc_stack_end;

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

std::uintptr_t page_size() noexcept {
  long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::uintptr_t>(size) : 4096;
}

// The top of the main thread's stack, the end of the mapping the kernel made for it at exec, or 0
// where it cannot be learnt. The last thing the kernel writes there is the name the program was
// run by, which ends one pointer below the top; the stack pointer the C library found at start-up
// lies below it, past the arguments and the environment.
std::uintptr_t main_stack_top() noexcept {
  static const std::uintptr_t top = [] {
    auto* name = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    // Without the C library's record, the name must still lie above the caller's frame; whether
    // the main stack reaches that frame is checked where the limit is counted.
    auto start = &__libc_stack_end != nullptr ? reinterpret_cast<std::uintptr_t>(__libc_stack_end)
                                              : stack_position();
    if (name == nullptr || reinterpret_cast<std::uintptr_t>(name) <= start)
      return std::uintptr_t{0};
    std::uintptr_t end =
        reinterpret_cast<std::uintptr_t>(name) + std::strlen(name) + 1 + sizeof(void*);
    std::uintptr_t page = page_size();
    return (end + page - 1) & ~(page - 1);
  }();
  return top;
}

// The most of the main stack counted on. The kernel maps nothing within this distance below its
// top, nor within its resource limit, so a stack without a limit, or with a larger one, can grow
// this far at least.
constexpr std::uintptr_t kUnlimitedMainStack = std::uintptr_t{128} << 20;

// At most kUnlimitedMainStack of a stack, below its top. Under an unlimited limit the C library
// reports the main thread's stack as reaching down to the mapping below it, the heap on x86-64:
// memory that malloc hands out there (a coroutine's stack) would be taken for the thread's.
StackBounds counted(StackBounds stack) noexcept {
  if (stack.high - stack.low > kUnlimitedMainStack) stack.low = stack.high - kUnlimitedMainStack;
  return stack;
}

}  // namespace

StackBounds reported_stack() noexcept {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return {};
  void* low = nullptr;
  std::size_t size = 0;
  int got = pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  if (got != 0 || low == nullptr) return {};
  return {reinterpret_cast<std::uintptr_t>(low), reinterpret_cast<std::uintptr_t>(low) + size};
}

StackBounds main_stack(rlim_t resource_limit) noexcept {
  std::uintptr_t top = main_stack_top();
  if (top == 0) return {};
  // The kernel lets the stack grow to the limit counted from its top, in whole pages.
  std::uintptr_t size = resource_limit == RLIM_INFINITY || resource_limit > kUnlimitedMainStack
                            ? kUnlimitedMainStack
                            : static_cast<std::uintptr_t>(resource_limit) & ~(page_size() - 1);
  std::uintptr_t here = stack_position();
  // Only the main thread runs on that stack.
  if (size >= top || here >= top || here < top - size) return {};
  return {top - size, top};
}

std::uintptr_t stack_floor() noexcept {
  // A thread's stack never moves, but asking the C library costs a read of /proc/self/maps on the
  // main thread, whose limit is the stack's resource limit: ask again only when that limit has
  // changed. A look-up that failed is not kept; the next parse asks again.
  struct Known {
    rlim_t resource_limit = 0;
    StackBounds stack;  // empty: not learnt
  };
  thread_local Known known;
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) == 0) {
    if (known.stack.low == 0 || known.resource_limit != limit.rlim_cur) {
      StackBounds stack = reported_stack();
      if (stack.low == 0) stack = main_stack(limit.rlim_cur);
      known = {limit.rlim_cur, counted(stack)};
    }
    // A program may run code on a stack of its own making (a coroutine's); the thread's bounds
    // say nothing of that one.
    if (known.stack.holds(stack_position())) return known.stack.low + kStackReserve;
  }
  // Nothing is known of this stack: this parse keeps within what the smallest stack the
  // interpreter runs a thread on has left where a call from it arrives.
  std::uintptr_t here = stack_position();
  return here > kUnknownStackRoom ? here - kUnknownStackRoom : 0;
}

bool leaves_following_room(std::uintptr_t floor) noexcept {
  // A floor of 0 bounds nothing; the depth bound alone holds there.
  if (floor == 0) return true;
  std::uintptr_t here = stack_position();
  return here >= floor && here - floor >= kFollowingRoom - kStackReserve;
}

Context::Context(Offset length, std::uint32_t max_nodes)
    : memo(length), open_(new Open[kMaxDepth + 1]) {
  open_[0] = {0, kNoLink};
  tree.limit(max_nodes);
  // Realistic text makes about 0.12 nodes and 0.13 links per byte (failed attempts at bytes where
  // a rule cannot begin leave none). Room for half of that, up to a million of each, is taken up
  // front, so that an ordinary file's arrays grow once at most; beyond it they grow in place as the
  // text needs, and text that makes few nodes (blanks, long comments) holds little address space.
  std::size_t room = std::min(std::size_t{length} / 16, std::size_t{1} << 20);
  if (room > 0) tree.reserve(room, room);
}

}  // namespace quellmoor::parser
