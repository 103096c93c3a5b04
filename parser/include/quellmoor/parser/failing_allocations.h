// Test support: makes one chosen allocation fail, so that a test can walk every road that memory
// running out can take.
//
//   testing::fail_allocation(5);           // the fifth allocation from now on fails, once
//   bool ended = run();                    // false: std::bad_alloc reached the caller
//   bool hit = testing::allocation_failed();
//   testing::fail_allocation(0);           // none fails
//
// The allocations counted are the blocks (blocks.h), the chunks an arena takes, cached or new, the
// tables of a name index and, in a test program that replaces operator new with one that asks
// here, everything that comes from the heap. The check is always compiled in: it is one load and a
// branch never taken, on calls that each take a block or chunk from the system, so the code under
// test is the code that ships. The counter is a plain global: only one thread may allocate while a
// failure is armed.
#pragma once

#include <cstdint>
#include <new>

namespace quellmoor::parser::testing {

namespace detail {
inline constinit std::uint64_t allocations_until_failure = 0;
inline constinit bool allocation_failed = false;
}  // namespace detail

// The nth allocation from now on fails (1: the next one); 0 disarms.
inline void fail_allocation(std::uint64_t nth) noexcept {
  detail::allocations_until_failure = nth;
  detail::allocation_failed = false;
}

// Whether the armed allocation was reached and failed since the last fail_allocation.
inline bool allocation_failed() noexcept {
  return detail::allocation_failed;
}

// The counted allocations still to come before the armed one fails.
inline std::uint64_t allocations_left() noexcept {
  return detail::allocations_until_failure;
}

// Asked by every counted allocation before it takes memory: true when this one is to fail.
inline bool allocation_fails() noexcept {
  if (detail::allocations_until_failure == 0) [[likely]]
    return false;
  if (--detail::allocations_until_failure != 0) return false;
  detail::allocation_failed = true;
  return true;
}

// The same for an allocation that reports running out of memory by throwing: a failure asked for
// by a test stands for the system's refusal at the same point.
inline void refuse_if_asked() {
  if (allocation_fails()) throw std::bad_alloc();
}

}  // namespace quellmoor::parser::testing
