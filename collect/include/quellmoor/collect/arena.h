// Where the texts and lists of one file's model live.
//
// A model is built once, never changes and dies as a whole, with hundreds of thousands of small
// strings and vectors for a large file. Taken one by one from malloc, freeing them costs as much
// as building them, and the cost per byte grows with the file because every free touches memory
// long out of cache. So the values of one file are bump-allocated from an Arena it owns, and
// freeing them is a no-op until the arena goes; only the few large blocks, long lists, are
// given back when they are freed.
//
//   Arena arena;
//   {
//     ArenaScope scope(&arena);       // every Text and List made on this thread now uses it
//     Text name(node_view(text, n));
//   }
//   Text copy(name);                  // a copy made outside a scope is plain heap memory
//
// The allocator of a Text or List is picked when the container is made: the arena of the
// innermost scope on this thread, or the heap when there is none. It moves with the container, so
// mixing the two kinds is always sound; what must never happen is a value built in an arena
// outliving it, which is why errors copy their payloads out of any scope (model_error.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace quellmoor::collect {

class Arena {
 public:
  Arena() noexcept = default;
  // The first chunk holds `first_chunk` bytes, for an owner that knows about what it will need.
  explicit Arena(std::size_t first_chunk) noexcept : first_chunk_(first_chunk) {}
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // From this size on a request gets a chunk of its own, which deallocate() gives back at once:
  // a growing list leaves no buffers behind, and a long list converted elsewhere can go before
  // its copy is complete. Fewer than one request in four kilobytes is that large, so their cost
  // in malloc stays small.
  static constexpr std::size_t kOwnChunkFrom = std::size_t{4} << 10;

  // Throws std::bad_alloc when memory runs out.
  void* allocate(std::size_t bytes, std::size_t align) {
    const std::size_t pad = (align - reinterpret_cast<std::uintptr_t>(next_)) & (align - 1);
    const auto room = static_cast<std::size_t>(end_ - next_);
    // Compared without adding, so that a request near the top of the size range cannot wrap.
    if (bytes < kOwnChunkFrom && pad <= room && bytes <= room - pad) {
      char* place = next_ + pad;
      next_ = place + bytes;
      used_ += bytes;
      return place;
    }
    return allocate_slow(bytes, align);
  }

  // Gives a request of kOwnChunkFrom bytes or more back with its chunk; smaller ones stay until
  // the arena goes. `bytes` is what was asked for.
  void deallocate(void* place, std::size_t bytes) noexcept {
    if (bytes >= kOwnChunkFrom) release_own(place, bytes);
  }

  // Bytes handed out and not given back, and bytes taken from the system and held.
  std::size_t used_bytes() const noexcept { return used_; }
  std::size_t reserved_bytes() const noexcept { return reserved_; }
  // Of the bytes handed out, those in shared chunks.
  std::size_t shared_bytes() const noexcept { return used_ - own_used_; }

  // The arena of the innermost scope on this thread, or null.
  static Arena* current() noexcept { return current_; }

  // Freed small chunks wait, up to 2 MiB for the whole process, for the next arena on any thread:
  // the bytes held, and a way to free them all.
  static std::size_t cached_chunk_bytes() noexcept;
  static void free_cached_chunks() noexcept;

 private:
  friend class ArenaScope;
  struct Chunk;

  void* allocate_slow(std::size_t bytes, std::size_t align);
  void* allocate_own(std::size_t bytes, std::size_t align);
  void release_own(void* place, std::size_t bytes) noexcept;
  // A chunk of size bytes taken and made the newest; throws std::bad_alloc.
  Chunk* take_newest_chunk(std::size_t size);

  char* next_ = nullptr;
  char* end_ = nullptr;
  Chunk* chunks_ = nullptr;
  std::size_t first_chunk_ = 0;
  std::size_t used_ = 0;
  std::size_t own_used_ = 0;
  std::size_t reserved_ = 0;

  static constinit inline thread_local Arena* current_ = nullptr;
};

// Makes `arena` (null: the heap) the current one on this thread until the scope ends.
class ArenaScope {
 public:
  explicit ArenaScope(Arena* arena) noexcept : saved_(Arena::current_) { Arena::current_ = arena; }
  ~ArenaScope() { Arena::current_ = saved_; }
  ArenaScope(const ArenaScope&) = delete;
  ArenaScope& operator=(const ArenaScope&) = delete;

 private:
  Arena* saved_;
};

// Owns the arena of the values declared after it in one object, so it is destroyed after them.
// A move assignment swaps: the values it replaces are destroyed while their arena, now held by
// the moved-from side, still exists.
class ArenaOwner {
 public:
  ArenaOwner() noexcept = default;
  explicit ArenaOwner(std::unique_ptr<Arena> arena) noexcept : arena_(std::move(arena)) {}
  ArenaOwner(ArenaOwner&& other) noexcept = default;
  ArenaOwner& operator=(ArenaOwner&& other) noexcept {
    arena_.swap(other.arena_);
    return *this;
  }
  Arena* get() const noexcept { return arena_.get(); }

 private:
  std::unique_ptr<Arena> arena_;
};

// Where Text and List memory outside an arena comes from: operator new, unless the program installs
// another pair once, before it makes any value (the Python module hands in its interpreter's
// allocator, much faster for the many small blocks of the copies it gives out). `allocate`
// returns null when memory runs out.
struct HeapFunctions {
  void* (*allocate)(std::size_t bytes);
  void (*release)(void* block);
};
void install_heap_functions(HeapFunctions functions) noexcept;

namespace detail {
void* default_allocate(std::size_t bytes);
void default_release(void* block);
inline HeapFunctions heap_functions{&default_allocate, &default_release};
}  // namespace detail

// The allocator of Text and List: an arena, or the heap when it holds none. A copy of a
// container takes the current one, so copies handed out of a model never point into its arena.
template <class T>
class ArenaAllocator {
 public:
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using propagate_on_container_copy_assignment = std::false_type;
  using is_always_equal = std::false_type;

  ArenaAllocator() noexcept : arena_(Arena::current()) {}
  template <class U>
  ArenaAllocator(const ArenaAllocator<U>& other) noexcept : arena_(other.arena()) {}

  T* allocate(std::size_t n) {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    if (arena_ != nullptr) return static_cast<T*>(arena_->allocate(n * sizeof(T), alignof(T)));
    void* block = detail::heap_functions.allocate(n * sizeof(T));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (arena_ != nullptr) {
      arena_->deallocate(p, n * sizeof(T));
    } else {
      detail::heap_functions.release(p);
    }
  }
  ArenaAllocator select_on_container_copy_construction() const noexcept { return {}; }

  Arena* arena() const noexcept { return arena_; }
  template <class U>
  bool operator==(const ArenaAllocator<U>& other) const noexcept {
    return arena_ == other.arena();
  }

 private:
  Arena* arena_;
};

// UTF-8 text of a model or class value.
using Text = std::basic_string<char, std::char_traits<char>, ArenaAllocator<char>>;
// An ordered list of a model or class value.
template <class T>
using List = std::vector<T, ArenaAllocator<T>>;

}  // namespace quellmoor::collect
