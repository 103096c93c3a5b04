#include "quellmoor/parser/blocks.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "quellmoor/parser/address_sanitizer.h"
#include "quellmoor/parser/failing_allocations.h"
#include "quellmoor/parser/process_wide.h"

#ifdef QUELLMOOR_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace quellmoor::parser {

namespace {

constexpr std::size_t kMappedFrom = std::size_t{1} << 20;
// Mapped blocks are whole large pages: the kernel places a mapping of such a length on a large
// page boundary, so no part of the block falls back to small pages, each its own fault.
constexpr std::size_t kPage = std::size_t{2} << 20;

bool mapped(std::size_t bytes) {
  return bytes >= kMappedFrom;
}
// Beyond this the rounding to whole pages would wrap around.
constexpr std::size_t kLargestBlock = static_cast<std::size_t>(-1) - kPage;
std::size_t whole_pages(std::size_t bytes) {
  return (bytes + kPage - 1) & ~(kPage - 1);
}

// Gives advice on the pages of the given size that lie wholly within [start, start + bytes).
void advise_whole_pages(char* start, std::size_t bytes, std::size_t page, int advice) noexcept {
  const auto first = (reinterpret_cast<std::uintptr_t>(start) + page - 1) & ~(page - 1);
  const auto last = (reinterpret_cast<std::uintptr_t>(start) + bytes) & ~(page - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, advice);
}

// Blocks from malloc of a size that a parse of a text of some hundred kilobytes takes wait here for
// the next parse, on whichever thread it runs. Given back to malloc, they were returned to the
// system from the top of its heap and came back as fresh pages, a fault per page, which cost a
// fifth of such a parse. One cache serves the process: one per thread kept its blocks with every
// idle thread of a pool until the thread ended.
constexpr std::size_t kCachedFrom = std::size_t{64} << 10;
constexpr std::size_t kCachedBlocks = 8;
constexpr std::size_t kCachedBytes = std::size_t{4} << 20;

// Every call holds the lock for a scan of eight entries at most; malloc and free are called
// outside it, so it never waits on malloc's own locks.
class BlockCache {
 public:
  constexpr BlockCache() noexcept = default;
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;

  // The smallest held block of at least bytes, or null; one much larger is left for a larger need.
  void* take(std::size_t bytes) noexcept {
    const std::lock_guard lock(mutex_);
    std::size_t best = count_;
    for (std::size_t i = 0; i < count_; ++i) {
      const std::size_t size = entries_[i].bytes;
      if (size >= bytes && size / 4 <= bytes && (best == count_ || size < entries_[best].bytes)) {
        best = i;
      }
    }
    if (best == count_) return nullptr;
    const Entry entry = entries_[best];
    entries_[best] = entries_[--count_];
    held_ -= entry.bytes;
    poison(entry, false);
    return entry.block;
  }

  // Keeps a block of malloc's, or frees it. Room is made by freeing the smallest blocks held,
  // when they are smaller than this one.
  void give(void* block) noexcept {
    const std::size_t bytes = ::malloc_usable_size(block);
    if (bytes < kCachedFrom || bytes > kCachedBytes) {
      std::free(block);
      return;
    }
    void* dropped[kCachedBlocks + 1];
    std::size_t dropped_count = 0;
    {
      const std::lock_guard lock(mutex_);
      while (count_ == kCachedBlocks || held_ + bytes > kCachedBytes) {
        std::size_t smallest = 0;
        for (std::size_t i = 1; i < count_; ++i) {
          if (entries_[i].bytes < entries_[smallest].bytes) smallest = i;
        }
        if (count_ == 0 || entries_[smallest].bytes > bytes) break;
        poison(entries_[smallest], false);
        dropped[dropped_count++] = entries_[smallest].block;
        held_ -= entries_[smallest].bytes;
        entries_[smallest] = entries_[--count_];
      }
      if (count_ < kCachedBlocks && held_ + bytes <= kCachedBytes) {
        entries_[count_++] = {block, bytes};
        held_ += bytes;
        poison(entries_[count_ - 1], true);
      } else {
        dropped[dropped_count++] = block;
      }
    }
    for (std::size_t i = 0; i < dropped_count; ++i) std::free(dropped[i]);
  }

  std::size_t held_bytes() noexcept {
    const std::lock_guard lock(mutex_);
    return held_;
  }

  void clear() noexcept {
    Entry entries[kCachedBlocks];
    std::size_t count = 0;
    {
      const std::lock_guard lock(mutex_);
      count = count_;
      for (std::size_t i = 0; i < count; ++i) {
        entries[i] = entries_[i];
        poison(entries[i], false);
      }
      count_ = 0;
      held_ = 0;
    }
    for (std::size_t i = 0; i < count; ++i) std::free(entries[i].block);
  }

  // Held across fork, so that the child never inherits the lock taken by a thread it lacks.
  void lock() noexcept { mutex_.lock(); }
  void unlock() noexcept { mutex_.unlock(); }

 private:
  struct Entry {
    void* block;
    std::size_t bytes;
  };

  // A held block is poisoned under AddressSanitizer, so that a read after its release is caught.
  static void poison(const Entry& entry, bool on) noexcept {
#ifdef QUELLMOOR_ASAN
    if (on) {
      ASAN_POISON_MEMORY_REGION(entry.block, entry.bytes);
    } else {
      ASAN_UNPOISON_MEMORY_REGION(entry.block, entry.bytes);
    }
#else
    (void)entry;
    (void)on;
#endif
  }

  std::mutex mutex_;
  Entry entries_[kCachedBlocks] = {};
  std::size_t count_ = 0;
  std::size_t held_ = 0;
};

// A thread may still release a block while the process's static objects are destroyed at exit.
constinit ProcessWide<BlockCache> shared_block_cache;
constinit BlockCache& block_cache = shared_block_cache.value;
[[maybe_unused]] const int block_cache_held_across_fork = lock_across_fork<shared_block_cache>();

void* checked(void* block) {
  if (block == nullptr || block == MAP_FAILED) throw std::bad_alloc();
  return block;
}

void* map(std::size_t bytes) {
  if (bytes > kLargestBlock) throw std::bad_alloc();
  void* block = checked(::mmap(nullptr, whole_pages(bytes), PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  // Only a hint: without transparent huge pages the block simply keeps small pages.
  ::madvise(block, whole_pages(bytes), MADV_HUGEPAGE);
  return block;
}

}  // namespace

void* allocate_block(std::size_t bytes) {
  testing::refuse_if_asked();
  if (mapped(bytes)) return map(bytes);
  if (bytes >= kCachedFrom) {
    if (void* block = block_cache.take(bytes)) return std::memset(block, 0, bytes);
  }
  return checked(std::calloc(bytes == 0 ? 1 : bytes, 1));
}

void* allocate_uninitialized_block(std::size_t bytes) {
  testing::refuse_if_asked();
  if (mapped(bytes)) return map(bytes);
  if (bytes >= kCachedFrom) {
    if (void* block = block_cache.take(bytes)) return block;
  }
  return checked(std::malloc(bytes == 0 ? 1 : bytes));
}

void advise_huge_pages(void* start, std::size_t bytes) noexcept {
  advise_whole_pages(static_cast<char*>(start), bytes, kPage, MADV_HUGEPAGE);
}

// Every road leaves the old block as it was, and still the caller's, when it throws: realloc,
// mmap and mremap all fail without touching it, and a copy is freed only once it is made.
void* grow_block(void* block, std::size_t old_bytes, std::size_t new_bytes,
                 std::size_t used_bytes) {
  testing::refuse_if_asked();
  if (!mapped(new_bytes)) {
    if (block != nullptr && ::malloc_usable_size(block) >= new_bytes) return block;
    if (new_bytes >= kCachedFrom) {
      if (void* grown = block_cache.take(new_bytes)) {
        if (used_bytes != 0) std::memcpy(grown, block, used_bytes);
        if (block != nullptr) block_cache.give(block);
        return grown;
      }
    }
    return checked(std::realloc(block, new_bytes));
  }
  if (block == nullptr || !mapped(old_bytes)) {
    void* grown = map(new_bytes);
    if (used_bytes != 0) std::memcpy(grown, block, used_bytes);
    // Not kept: an array this large takes mapped blocks from now on, and the next parse of its
    // size too, so it would only be held.
    std::free(block);
    return grown;
  }
  if (new_bytes > kLargestBlock) throw std::bad_alloc();
  void* grown =
      checked(::mremap(block, whole_pages(old_bytes), whole_pages(new_bytes), MREMAP_MAYMOVE));
  ::madvise(grown, whole_pages(new_bytes), MADV_HUGEPAGE);
  return grown;
}

void discard_block_range(void* block, std::size_t block_bytes, std::size_t from,
                         std::size_t to) noexcept {
  if (block == nullptr || !mapped(block_bytes) || to > block_bytes || to <= from) return;
  constexpr std::size_t kSmallPage = 4096;
  advise_whole_pages(static_cast<char*>(block) + from, to - from, kSmallPage, MADV_DONTNEED);
}

std::size_t cached_block_bytes() noexcept {
  return block_cache.held_bytes();
}

void free_cached_blocks() noexcept {
  block_cache.clear();
}

void release_block(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  if (mapped(bytes)) {
    ::munmap(block, whole_pages(bytes));
  } else {
    block_cache.give(block);
  }
}

}  // namespace quellmoor::parser
