#include "engine.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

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

// The part of an unlimited main stack counted on without looking further. Under an unlimited
// limit the kernel lays the process out bottom-up and maps nothing within this distance below the
// stack's top, but the C library reports the stack as reaching down to the mapping below it, the
// heap on x86-64: memory that malloc hands out there (a coroutine's stack) would be taken for the
// thread's.
constexpr std::uintptr_t kUnlimitedMainStack = std::uintptr_t{128} << 20;

// How close to the end of that counted part a call may come before the stack's mapping is looked
// at: more than the deepest parse and what follows it take in any build.
constexpr std::uintptr_t kCountedMargin = std::uintptr_t{1} << 20;

// The gap the kernel keeps between a stack that grows and the mapping below it, in pages, unless
// it was booted with another.
constexpr std::uintptr_t kStackGuardGapPages = 256;

bool on_main_thread() noexcept {
  return gettid() == getpid();
}

// Where a stack's mapping ends below: the lowest address the mapping that holds `at` spans, and
// the end of the mapping beneath it (0: none). Read from /proc/self/maps a little at a time, with a
// small buffer, since the caller may have little stack left.
struct Mapping {
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
  std::uintptr_t below = 0;
};

std::optional<Mapping> mapping_holding(std::uintptr_t at) noexcept {
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Each line begins "low-high " in hexadecimal; the rest of it is skipped.
  char buffer[256];
  std::uintptr_t field[2] = {0, 0};
  int in_field = 0;  // 0, 1: reading low, high; 2: skipping to the end of the line
  std::uintptr_t below = 0;
  std::optional<Mapping> found;
  bool done = false;
  while (!done) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got && !done; ++i) {
      const char c = buffer[i];
      if (c == '\n') {
        if (field[0] <= at && at < field[1]) {
          found = Mapping{field[0], field[1], below};
          done = true;
        }
        below = field[1];
        field[0] = field[1] = 0;
        in_field = 0;
      } else if (in_field < 2) {
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit >= 0) {
          field[in_field] = field[in_field] << 4 | static_cast<std::uintptr_t>(digit);
        } else {
          ++in_field;
        }
      }
    }
  }
  ::close(fd);
  return found;
}

// What a thread has learnt of its stack: the addresses known to lie on it, and the lowest one it
// may reach.
struct Known {
  rlim_t resource_limit = 0;
  StackBounds stack;       // empty: not learnt
  std::uintptr_t end = 0;  // the lowest address the stack may reach
  // The main stack under an unlimited limit: only its top part is counted on until its mapping is
  // looked at, which tells how far it reaches.
  bool unlimited_main = false;
  // The last mapping looked at that is no part of it (a coroutine's stack on the heap), not looked
  // at again.
  StackBounds elsewhere;
};

// The main stack as its top and its limit tell it.
Known main_known(std::uintptr_t top, rlim_t resource_limit) noexcept {
  const bool unlimited = resource_limit == RLIM_INFINITY;
  std::uintptr_t size = unlimited
                            ? kUnlimitedMainStack
                            : static_cast<std::uintptr_t>(resource_limit) & ~(page_size() - 1);
  size = std::min(size, top - page_size());
  return {resource_limit, {top - size, top}, top - size, unlimited, {}};
}

// The main stack under an unlimited limit, told by the mapping that holds `here`: the stack's own,
// which holds its top, may grow down to the kernel's gap above the mapping beneath it; any other
// (the heap, a coroutine's block) is no part of it, and only `elsewhere` is set.
std::optional<Known> main_known_below(std::uintptr_t top, std::uintptr_t here,
                                      StackBounds* elsewhere = nullptr) noexcept {
  std::optional<Mapping> held = mapping_holding(here);
  if (!held) return std::nullopt;
  if (held->high != top) {
    if (elsewhere != nullptr) *elsewhere = {held->low - 1, held->high - 1};
    return std::nullopt;
  }
  std::uintptr_t end = held->below + kStackGuardGapPages * page_size();
  if (held->below == 0 || end > held->low) end = held->low;
  return Known{RLIM_INFINITY, {held->low, top}, end, true, {}};
}

// What the calling thread learns of its stack where it stands at `here`. The main thread's stack
// is its limit counted down from its top: the kernel maps nothing there, so nothing needs the C
// library's report, which reads /proc/self/maps with far more stack than a call near the end of
// one has. Only the top part of the main stack can hold no other thread's; below it, only the main
// thread's own stack is taken for it. Every other thread's stack the C library reports exactly.
Known learn(rlim_t resource_limit, std::uintptr_t here) noexcept {
  const std::uintptr_t top = main_stack_top();
  if (top != 0 && here < top) {
    const Known main = main_known(top, resource_limit);
    // Beyond the limit there, the caller stands on a stack of the program's making, or on stack the
    // thread reached before its limit was lowered: the C library could tell no more.
    if (top - here <= kUnlimitedMainStack) return main;
    if (on_main_thread()) {
      if (main.stack.holds(here)) return main;
      if (resource_limit == RLIM_INFINITY) {
        if (std::optional<Known> below = main_known_below(top, here)) return *below;
      }
    }
  }
  const StackBounds reported = reported_stack();
  if (reported.low == 0) return {};
  // The C library's report of the main thread, made on a stack of the program's own: the main
  // stack is as its top and limit tell it, and this stack is none of it.
  if (top != 0 && reported.holds(top - 1)) return main_known(top, resource_limit);
  return {resource_limit, reported, reported.low, false, {}};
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
  const std::uintptr_t top = main_stack_top();
  if (top == 0) return {};
  const StackBounds counted = main_known(top, resource_limit).stack;
  // Only the main thread runs on that stack.
  return counted.holds(stack_position()) ? counted : StackBounds{};
}

std::uintptr_t stack_floor() noexcept {
  // A thread's stack never moves, and what is learnt of it is kept until its resource limit
  // changes. A look-up that failed is not kept; the next parse asks again.
  thread_local Known known;
  rlimit limit{};
  const std::uintptr_t here = stack_position();
  if (getrlimit(RLIMIT_STACK, &limit) == 0) {
    if (known.stack.low == 0 || known.resource_limit != limit.rlim_cur)
      known = learn(limit.rlim_cur, here);
    // Near the end of what is counted of an unlimited main stack, or below it, the stack's mapping
    // tells how far it reaches (once told, its end lies far below any call but one near it).
    if (known.unlimited_main && !known.elsewhere.holds(here) &&
        (!known.stack.holds(here) || here - known.end < kCountedMargin)) {
      if (std::optional<Known> below = main_known_below(known.stack.high, here, &known.elsewhere))
        known = *below;
    }
    // A program may run code on a stack of its own making (a coroutine's); the thread's bounds
    // say nothing of that one.
    if (known.stack.holds(here)) return known.end + kStackReserve;
  }
  // Nothing is known of this stack: this parse keeps within what the smallest stack the
  // interpreter runs a thread on has left where a call from it arrives.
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
