// Blocks of both kinds (from malloc, mapped) keep their bytes through growth, and a growth that
// fails leaves the old block intact and still the caller's to release. Released heap blocks serve
// every thread, within one bound for the process.
#include "quellmoor/parser/blocks.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "address_space.h"
#include "quellmoor/parser/address_sanitizer.h"
#include "quellmoor/parser/failing_allocations.h"

namespace quellmoor::parser {
namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

bool holds(const void* block, std::size_t bytes, char fill) {
  const auto* bytes_of = static_cast<const char*>(block);
  for (std::size_t i = 0; i < bytes; i += 4093) {
    if (bytes_of[i] != fill) return false;
  }
  return bytes_of[bytes - 1] == fill;
}

struct Growth {
  std::size_t from;
  std::size_t to;
};
// Heap to heap, heap to mapped, mapped to mapped.
constexpr Growth kGrowths[] = {{100, 4 * kKiB}, {64 * kKiB, 3 * kMiB}, {2 * kMiB, 6 * kMiB}};

TEST(Blocks, GrowthKeepsTheUsedBytes) {
  for (const Growth g : kGrowths) {
    void* block = allocate_uninitialized_block(g.from);
    std::memset(block, 'a', g.from);
    block = grow_block(block, g.from, g.to, g.from);
    EXPECT_TRUE(holds(block, g.from, 'a')) << g.from << " -> " << g.to;
    std::memset(block, 'b', g.to);
    release_block(block, g.to);
  }
  // Zeroed blocks of both kinds.
  for (const std::size_t bytes : {std::size_t{0}, 3 * kKiB, 3 * kMiB}) {
    void* block = allocate_block(bytes);
    if (bytes != 0) {
      EXPECT_TRUE(holds(block, bytes, 0)) << bytes;
    }
    release_block(block, bytes);
  }
}

// The system refusing each road of growth, with no test asking for it: a mapping far beyond any
// address space, from the heap and from a mapping, and one whose rounding to whole pages would
// wrap.
TEST(Blocks, AFailedGrowthLeavesTheOldBlockIntact) {
  for (const std::size_t from : {64 * kKiB, 2 * kMiB}) {
    for (const std::size_t to : {std::size_t{1} << 60, static_cast<std::size_t>(-1)}) {
      void* block = allocate_uninitialized_block(from);
      std::memset(block, 'a', from);
      EXPECT_THROW(grow_block(block, from, to, from), std::bad_alloc) << from << " -> " << to;
      EXPECT_TRUE(holds(block, from, 'a')) << from << " -> " << to;
      // Released with its old size: under AddressSanitizer a block that moved or changed size is
      // caught here.
      release_block(block, from);
    }
  }
}

using testing::mapped_bytes;

// A growth within the heap that the system refuses: realloc finds no room under an address-space
// limit and must leave the old block as it was.
void grow_in_the_heap_beyond_the_limit() {
  constexpr std::size_t kFrom = 100;
  constexpr std::size_t kTo = 1000 * kKiB;
  void* block = allocate_uninitialized_block(kFrom);
  std::memset(block, 'a', kFrom);
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0) std::exit(10);
  const rlimit tight{mapped_bytes() + 64 * kKiB, limit.rlim_max};
  if (setrlimit(RLIMIT_AS, &tight) != 0) std::exit(11);
  bool refused = false;
  try {
    block = grow_block(block, kFrom, kTo, kFrom);
  } catch (const std::bad_alloc&) {
    refused = true;
  }
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::exit(12);
  if (!refused) std::exit(13);
  if (!holds(block, kFrom, 'a')) std::exit(14);
  release_block(block, kFrom);
  std::exit(0);
}

TEST(Blocks, AGrowthTheHeapRefusesLeavesTheOldBlockIntact) {
  // In a fresh process, whose heap has no free room that large left by earlier tests. The
  // sanitizer's allocator ends the process on a refused request unless told to return null.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* options = std::getenv("ASAN_OPTIONS");
  const std::string saved = options != nullptr ? options : "";
  if constexpr (kAddressSanitized) {
    ::setenv("ASAN_OPTIONS", (saved + ":allocator_may_return_null=1").c_str(), 1);
  }
  EXPECT_EXIT(grow_in_the_heap_beyond_the_limit(), ::testing::ExitedWithCode(0), "");
  if (options != nullptr) {
    ::setenv("ASAN_OPTIONS", saved.c_str(), 1);
  } else {
    ::unsetenv("ASAN_OPTIONS");
  }
  GTEST_FLAG_SET(death_test_style, style);
}

TEST(Blocks, DiscardingGivesBackOnlyWholePagesOfAMappedBlock) {
  constexpr std::size_t kPage = 4 * kKiB;
  // From one byte into a page to one byte before the end of a later one: the three pages wholly
  // inside read as zero, the two cut at the edges keep their bytes.
  constexpr std::size_t kFrom = 10 * kPage + 1;
  constexpr std::size_t kTo = 14 * kPage + kPage - 1;
  const std::size_t bytes = 2 * kMiB;
  char* block = static_cast<char*>(allocate_uninitialized_block(bytes));
  std::memset(block, 'a', bytes);
  discard_block_range(block, bytes, kFrom, kTo);
  EXPECT_TRUE(holds(block, 11 * kPage, 'a'));
  EXPECT_TRUE(holds(block + 11 * kPage, 3 * kPage, 0));
  EXPECT_TRUE(holds(block + 14 * kPage, bytes - 14 * kPage, 'a'));
  // An empty or reversed range and one beyond the block change nothing.
  discard_block_range(block, bytes, kTo, kFrom);
  discard_block_range(block, bytes, 0, bytes + kPage);
  EXPECT_TRUE(holds(block, 11 * kPage, 'a'));
  release_block(block, bytes);

  // A block from malloc stays as it is.
  char* small = static_cast<char*>(allocate_uninitialized_block(64 * kKiB));
  std::memset(small, 'a', 64 * kKiB);
  discard_block_range(small, 64 * kKiB, 0, 64 * kKiB);
  EXPECT_TRUE(holds(small, 64 * kKiB, 'a'));
  release_block(small, 64 * kKiB);
}

TEST(Blocks, OnlyTheArmedAllocationFails) {
  testing::fail_allocation(2);
  void* first = allocate_block(64);
  EXPECT_FALSE(testing::allocation_failed());
  EXPECT_THROW(allocate_uninitialized_block(64), std::bad_alloc);
  EXPECT_TRUE(testing::allocation_failed());
  void* third = allocate_block(64);
  EXPECT_TRUE(testing::allocation_failed());
  release_block(first, 64);
  release_block(third, 64);
  testing::fail_allocation(0);
  EXPECT_THROW(allocate_block(static_cast<std::size_t>(-1) - 5), std::bad_alloc);
  EXPECT_THROW(allocate_uninitialized_block(static_cast<std::size_t>(-1)), std::bad_alloc);
  EXPECT_FALSE(testing::allocation_failed());
}

// A heap block that a parse gives back serves the next request of about its size, zeroed where
// asked, and a growth within it stays in place. The cache is emptied first, so that no block
// released by an earlier test is there.
TEST(Blocks, AReleasedHeapBlockServesTheNextOfAboutItsSize) {
  free_cached_blocks();
  void* held = allocate_uninitialized_block(300 * kKiB);
  std::memset(held, 'a', 300 * kKiB);
  release_block(held, 300 * kKiB);
  // Less than a quarter of it is left to malloc.
  void* small = allocate_uninitialized_block(70 * kKiB);
  EXPECT_NE(small, held);
  void* block = allocate_block(100 * kKiB);
  EXPECT_EQ(block, held);
  EXPECT_TRUE(holds(block, 100 * kKiB, 0));
  std::memset(block, 'b', 100 * kKiB);
  block = grow_block(block, 100 * kKiB, 250 * kKiB, 100 * kKiB);
  EXPECT_EQ(block, held);
  EXPECT_TRUE(holds(block, 100 * kKiB, 'b'));
  release_block(block, 250 * kKiB);
  release_block(small, 70 * kKiB);
}

// A block released on one thread serves the next request on another, whether the first thread
// still lives (an idle worker of a pool) or has ended.
TEST(Blocks, AReleasedHeapBlockServesAnotherThread) {
  for (const bool ends : {false, true}) {
    free_cached_blocks();
    void* released = nullptr;
    std::latch given(1);
    std::latch taken(1);
    std::thread owner([&] {
      released = allocate_uninitialized_block(300 * kKiB);
      std::memset(released, 'a', 300 * kKiB);
      release_block(released, 300 * kKiB);
      given.count_down();
      if (!ends) taken.wait();
    });
    given.wait();
    if (ends) owner.join();
    void* block = allocate_uninitialized_block(250 * kKiB);
    EXPECT_EQ(block, released) << "ends " << ends;
    EXPECT_TRUE(holds(block, 250 * kKiB, 'a')) << "ends " << ends;
    taken.count_down();
    if (!ends) owner.join();
    release_block(block, 250 * kKiB);
  }
}

// However many threads release blocks, the process holds at most eight and 4 MiB of them: each
// thread here stays alive until all have released theirs, as the idle workers of a pool do.
TEST(Blocks, TheProcessHoldsAtMostEightReleasedBlocksAndFourMiB) {
  struct Case {
    std::size_t bytes;
    std::size_t held_at_least;
    std::size_t held_at_most;
  };
  // Nine blocks of 100 KiB would exceed eight, with room to spare for malloc's rounding; six of
  // 700 KiB would exceed 4 MiB.
  constexpr Case kCases[] = {{100 * kKiB, 8 * 100 * kKiB, 8 * 104 * kKiB},
                             {700 * kKiB, 5 * 700 * kKiB, 4 * kMiB}};
  constexpr int kThreads = 16;
  for (const Case c : kCases) {
    free_cached_blocks();
    std::latch allocated(kThreads);
    std::latch released(kThreads);
    std::latch checked(1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        void* first = allocate_uninitialized_block(c.bytes);
        void* second = allocate_uninitialized_block(c.bytes);
        // None takes a block another has released.
        allocated.arrive_and_wait();
        release_block(first, c.bytes);
        release_block(second, c.bytes);
        released.count_down();
        checked.wait();
      });
    }
    released.wait();
    EXPECT_GE(cached_block_bytes(), c.held_at_least) << c.bytes;
    EXPECT_LE(cached_block_bytes(), c.held_at_most) << c.bytes;
    checked.count_down();
    for (std::thread& thread : threads) thread.join();
    free_cached_blocks();
    EXPECT_EQ(cached_block_bytes(), 0u);
  }
}

// Threads that take and release blocks at once never get the same block: each fills its block
// with its own byte and finds it intact before it gives the block back.
TEST(Blocks, ThreadsTakingBlocksAtOnceGetBlocksOfTheirOwn) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 1000;
  std::atomic<int> clashes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&clashes, t] {
      const char fill = static_cast<char>('a' + t);
      for (int round = 0; round < kRounds; ++round) {
        const std::size_t bytes = (64 + (round * 37 + t * 101) % 256) * kKiB;
        auto* block = static_cast<char*>(allocate_uninitialized_block(bytes));
        std::memset(block, fill, bytes);
        std::this_thread::yield();
        if (!holds(block, bytes, fill)) clashes.fetch_add(1);
        release_block(block, bytes);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(clashes.load(), 0);
}

// A child forked while another thread takes and releases blocks finds the cache usable: the fork
// never copies its lock held by a thread the child lacks. A child that hangs is ended by its alarm.
TEST(Blocks, AChildForkedWhileAnotherThreadUsesTheCacheCanUseIt) {
  // The sanitizer's allocator of this toolchain does not hold its own locks across fork, so its
  // child can hang in malloc_usable_size whatever the cache does.
  if constexpr (kAddressSanitized) GTEST_SKIP() << "the sanitizer's allocator is not fork-safe";
  std::atomic<bool> stop{false};
  std::thread worker([&stop] {
    while (!stop.load(std::memory_order_relaxed)) {
      void* block = allocate_uninitialized_block(100 * kKiB);
      release_block(block, 100 * kKiB);
    }
  });
  int failed_fork = -1;
  int status = 0;
  for (int i = 0; i < 100 && failed_fork < 0; ++i) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::alarm(10);
      void* block = allocate_uninitialized_block(100 * kKiB);
      release_block(block, 100 * kKiB);
      ::_exit(0);
    }
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      failed_fork = i;
    }
  }
  stop = true;
  worker.join();
  EXPECT_EQ(failed_fork, -1) << "wait status " << status;
}

}  // namespace
}  // namespace quellmoor::parser
