#include "quellmoor/collect/arena.h"

#include <algorithm>
#include <bit>
#include <mutex>
#include <new>

#include "quellmoor/parser/address_sanitizer.h"
#include "quellmoor/parser/blocks.h"
#include "quellmoor/parser/failing_allocations.h"
#include "quellmoor/parser/process_wide.h"

#ifdef QUELLMOOR_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace quellmoor::collect {

namespace {

// The first mebibyte comes in chunks that malloc takes from its heap and gets back for the next
// file, so that a small file costs no fresh pages; beyond it chunks double from 2 MiB and are
// mapped in huge pages.
constexpr std::size_t kSmallChunk = std::size_t{64} << 10;
constexpr std::size_t kSmallTotal = std::size_t{1} << 20;
constexpr std::size_t kFirstLargeChunk = std::size_t{2} << 20;
constexpr std::size_t kLargestChunk = std::size_t{64} << 20;
// The least a sized arena grows by once its first chunk is full.
constexpr std::size_t kSmallestGrowth = std::size_t{1} << 10;

// Freed small chunks wait here for the next arena, on whichever thread it is made: given back to
// malloc, a run of them at the top of its heap is returned to the system and comes back as fresh
// pages. Enough for the model and the values of one small file (2 MiB), for the whole process: one
// cache per thread kept as much with every idle thread of a pool. Chunks are parser blocks, from
// malloc whatever heap functions the program installed, so any thread may reuse or free them.
constexpr std::size_t kCachedChunks = 32;

struct FreeChunk {
  FreeChunk* next;
};

// A cached chunk is poisoned under AddressSanitizer, so a value that outlived its arena is still
// caught when it is read.
void poison(void* chunk, bool on) noexcept {
#ifdef QUELLMOOR_ASAN
  if (on) {
    ASAN_POISON_MEMORY_REGION(static_cast<char*>(chunk) + sizeof(FreeChunk),
                              kSmallChunk - sizeof(FreeChunk));
  } else {
    ASAN_UNPOISON_MEMORY_REGION(chunk, kSmallChunk);
  }
#else
  (void)chunk;
  (void)on;
#endif
}

// The lock is held for a push or a pop; blocks are taken and released outside it.
class ChunkCache {
 public:
  constexpr ChunkCache() noexcept = default;
  ChunkCache(const ChunkCache&) = delete;
  ChunkCache& operator=(const ChunkCache&) = delete;

  // A held chunk, or null.
  void* take() noexcept {
    const std::lock_guard lock(mutex_);
    FreeChunk* chunk = head_;
    if (chunk == nullptr) return nullptr;
    poison(chunk, false);
    head_ = chunk->next;
    --count_;
    return chunk;
  }

  // Keeps a chunk of kSmallChunk bytes; false when full.
  bool give(void* chunk) noexcept {
    const std::lock_guard lock(mutex_);
    if (count_ == kCachedChunks) return false;
    head_ = ::new (chunk) FreeChunk{head_};
    ++count_;
    poison(chunk, true);
    return true;
  }

  std::size_t held_bytes() noexcept {
    const std::lock_guard lock(mutex_);
    return count_ * kSmallChunk;
  }

  void clear() noexcept {
    FreeChunk* chunk = nullptr;
    {
      const std::lock_guard lock(mutex_);
      chunk = head_;
      head_ = nullptr;
      count_ = 0;
    }
    while (chunk != nullptr) {
      poison(chunk, false);
      FreeChunk* next = chunk->next;
      parser::release_block(chunk, kSmallChunk);
      chunk = next;
    }
  }

  // Held across fork, so that the child never inherits the lock taken by a thread it lacks.
  void lock() noexcept { mutex_.lock(); }
  void unlock() noexcept { mutex_.unlock(); }

 private:
  std::mutex mutex_;
  FreeChunk* head_ = nullptr;
  std::size_t count_ = 0;
};

// An arena may still die while the process's static objects are destroyed at exit.
constinit parser::ProcessWide<ChunkCache> shared_chunk_cache;
constinit ChunkCache& chunk_cache = shared_chunk_cache.value;
[[maybe_unused]] const int chunk_cache_held_across_fork =
    parser::lock_across_fork<shared_chunk_cache>();

// Throws std::bad_alloc when memory runs out. A chunk from the cache counts as an allocation for
// the tests that fail one (failing_allocations.h), so that what they reach does not depend on what
// earlier arenas left in it; a refused one stays there.
void* take_chunk(std::size_t bytes) {
  if (bytes == kSmallChunk) {
    if (void* chunk = chunk_cache.take()) {
      if (parser::testing::allocation_fails()) {
        if (!chunk_cache.give(chunk)) parser::release_block(chunk, kSmallChunk);
        throw std::bad_alloc();
      }
      return chunk;
    }
  }
  return parser::allocate_uninitialized_block(bytes);
}

void give_back_chunk(void* chunk, std::size_t bytes) noexcept {
  if (bytes == kSmallChunk && chunk_cache.give(chunk)) return;
  parser::release_block(chunk, bytes);
}

}  // namespace

void* detail::default_allocate(std::size_t bytes) {
  return ::operator new(bytes, std::nothrow);
}

void detail::default_release(void* block) {
  ::operator delete(block);
}

void install_heap_functions(HeapFunctions functions) noexcept {
  detail::heap_functions = functions;
}

std::size_t Arena::cached_chunk_bytes() noexcept {
  return chunk_cache.held_bytes();
}

void Arena::free_cached_chunks() noexcept {
  chunk_cache.clear();
}

// Chunks are linked both ways, so that one given back early leaves the list whole.
struct Arena::Chunk {
  Chunk* previous;
  Chunk* next;
  std::size_t bytes;
};

namespace {

// What a chunk's header takes, rounded so that the first place after it has every alignment.
constexpr std::size_t header_bytes(std::size_t header) {
  return (header + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
}

}  // namespace

Arena::~Arena() {
  while (chunks_ != nullptr) {
    Chunk* previous = chunks_->previous;
    give_back_chunk(chunks_, chunks_->bytes);
    chunks_ = previous;
  }
}

Arena::Chunk* Arena::take_newest_chunk(std::size_t size) {
  auto* chunk = static_cast<Chunk*>(take_chunk(size));
  chunk->previous = chunks_;
  chunk->next = nullptr;
  chunk->bytes = size;
  if (chunks_ != nullptr) chunks_->next = chunk;
  chunks_ = chunk;
  reserved_ += size;
  return chunk;
}

void* Arena::allocate_own(std::size_t bytes, std::size_t align) {
  if (bytes > static_cast<std::size_t>(-1) / 2) throw std::bad_alloc();
  const std::size_t size = header_bytes(sizeof(Chunk)) + bytes;
  Chunk* chunk = take_newest_chunk(size);
  used_ += bytes;
  own_used_ += bytes;
  // The place follows the header exactly, which is how release_own finds the chunk again: every
  // alignment asked for divides the header's and the block's.
  (void)align;
  return reinterpret_cast<char*>(chunk) + header_bytes(sizeof(Chunk));
}

void Arena::release_own(void* place, std::size_t bytes) noexcept {
  auto* chunk = reinterpret_cast<Chunk*>(static_cast<char*>(place) - header_bytes(sizeof(Chunk)));
  if (chunk->next != nullptr) {
    chunk->next->previous = chunk->previous;
  } else {
    chunks_ = chunk->previous;
  }
  if (chunk->previous != nullptr) chunk->previous->next = chunk->next;
  reserved_ -= chunk->bytes;
  used_ -= bytes;
  own_used_ -= bytes;
  give_back_chunk(chunk, chunk->bytes);
}

void* Arena::allocate_slow(std::size_t bytes, std::size_t align) {
  if (bytes >= kOwnChunkFrom) return allocate_own(bytes, align);
  const std::size_t needed = header_bytes(sizeof(Chunk)) + bytes + align;
  // The first shared chunk of a sized arena is as large as its owner asked. Past that, its owner
  // guessed a little short: it grows by an eighth at a time, since what it holds is kept as long
  // as the values (a small file's values would otherwise hold a mostly empty 64 KiB chunk).
  std::size_t size = kSmallChunk;
  if (first_chunk_ != 0 && end_ == nullptr) {
    size = std::max(first_chunk_, needed);
  } else if (first_chunk_ != 0) {
    size = std::max({needed, reserved_ / 8, kSmallestGrowth});
  } else if (reserved_ >= kSmallTotal) {
    size = std::clamp(std::bit_ceil(reserved_), kFirstLargeChunk, kLargestChunk);
  }
  Chunk* chunk = take_newest_chunk(size);
  used_ += bytes;
  char* start = reinterpret_cast<char*>(chunk) + header_bytes(sizeof(Chunk));
  char* place = start + ((align - reinterpret_cast<std::uintptr_t>(start)) & (align - 1));
  next_ = place + bytes;
  end_ = reinterpret_cast<char*>(chunk) + size;
  return place;
}

}  // namespace quellmoor::collect
