#include "quellmoor/parser/blocks.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "quellmoor/parser/failing_allocations.h"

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

// A failure asked for by a test stands for the system's refusal at the same point.
void refuse_if_asked() {
  if (testing::allocation_fails()) throw std::bad_alloc();
}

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
  refuse_if_asked();
  if (mapped(bytes)) return map(bytes);
  return checked(std::calloc(bytes == 0 ? 1 : bytes, 1));
}

void* allocate_uninitialized_block(std::size_t bytes) {
  refuse_if_asked();
  if (mapped(bytes)) return map(bytes);
  return checked(std::malloc(bytes == 0 ? 1 : bytes));
}

void advise_huge_pages(void* start, std::size_t bytes) noexcept {
  advise_whole_pages(static_cast<char*>(start), bytes, kPage, MADV_HUGEPAGE);
}

// Every road leaves the old block as it was, and still the caller's, when it throws: realloc,
// mmap and mremap all fail without touching it, and a copy is freed only once it is made.
void* grow_block(void* block, std::size_t old_bytes, std::size_t new_bytes,
                 std::size_t used_bytes) {
  refuse_if_asked();
  if (!mapped(new_bytes)) return checked(std::realloc(block, new_bytes));
  if (block == nullptr || !mapped(old_bytes)) {
    void* grown = map(new_bytes);
    if (used_bytes != 0) std::memcpy(grown, block, used_bytes);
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

void release_block(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  if (mapped(bytes)) {
    ::munmap(block, whole_pages(bytes));
  } else {
    std::free(block);
  }
}

}  // namespace quellmoor::parser
