// Memory for the big arrays of one parse (raw nodes, links, memo slots).
//
// A parse writes several bytes per input byte once (more on texts dense in short tokens) and
// frees them at the end. Taken page by page from the allocator, that costs more in page faults
// than the parse itself, so blocks of a mebibyte and more are mapped directly, backed by huge
// pages where the system offers them, and grown in place by the kernel instead of by copying.
// Smaller blocks come from malloc; those of 64 KiB and more that are released wait (up to eight,
// 4 MiB in all, for the whole process) for the next request of about their size on any thread, so
// that a parse of a text of some hundred kilobytes does not take fresh pages each time, and a pool
// of idle threads that have parsed holds no more than one thread would. Every function may be
// called on several threads at once. Tests can make any of them fail (failing_allocations.h).
#pragma once

#include <cstddef>

namespace quellmoor::parser {

// A zeroed block of at least bytes; throws std::bad_alloc when memory runs out.
void* allocate_block(std::size_t bytes);
// The same without zeroing the bytes that come from malloc.
void* allocate_uninitialized_block(std::size_t bytes);
// Asks for huge pages under the whole large pages inside [start, start + bytes), memory the
// caller is about to fill; only a hint.
void advise_huge_pages(void* start, std::size_t bytes) noexcept;
// The block grown from old_bytes to new_bytes, keeping its first used_bytes; it may move. Throws
// std::bad_alloc when memory runs out, leaving the old block intact and the caller's to release.
void* grow_block(void* block, std::size_t old_bytes, std::size_t new_bytes, std::size_t used_bytes);
// Gives back to the system the pages that lie wholly within bytes [from, to) of a block of
// block_bytes, which the caller will not read again before it releases the block; they read as
// zero should it do so. Only mapped blocks give pages back; a block from malloc stays as it is.
void discard_block_range(void* block, std::size_t block_bytes, std::size_t from,
                         std::size_t to) noexcept;
// Frees a block of bytes (as allocated or last grown); a null block is ignored.
void release_block(void* block, std::size_t bytes) noexcept;

// The bytes of released blocks held for the next requests, by all threads together.
std::size_t cached_block_bytes() noexcept;
// Frees every held block, for a program that will parse no more for a while.
void free_cached_blocks() noexcept;

}  // namespace quellmoor::parser
