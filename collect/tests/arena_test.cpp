// Where model values live: in the arena of their model, and never in it once they leave it.
// Under AddressSanitizer every case below also shows that no value outlives the memory it uses.
#include "quellmoor/collect/arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <latch>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "quellmoor/collect/model.h"
#include "quellmoor/collect/model_error.h"
#include "quellmoor/parser/failing_allocations.h"
#include "quellmoor/parser/parse.h"

namespace quellmoor::collect {
namespace {

Result<FileModel> build(std::string_view text) {
  std::optional<Publisher> tree = parser::parse(text);
  if (!tree) {
    ADD_FAILURE() << "does not parse:\n" << text;
    return ModelError(ModelError::ProgramBug{"test text does not parse"});
  }
  return SymblTable::create_symbol_table(std::string(text), *tree);
}

// Names longer than the short-string buffer, so that they hold memory of their own.
constexpr std::string_view kText =
    "package org.example\n"
    "<** @description: an annotation long enough to need its own memory **>\n"
    "interface AnInterfaceWithALongName {\n"
    "  method aMethodWithALongName { in { UInt32 aParameterWithALongName } }\n"
    "}\n";

template <class Container>
Arena* arena_of(const Container& container) {
  return container.get_allocator().arena();
}

TEST(Arena, ModelValuesLiveInTheArenaOfTheirModel) {
  Result<FileModel> model = build(kText);
  ASSERT_TRUE(model) << model.error().message();
  Arena* arena = model->arena.get();
  ASSERT_NE(arena, nullptr);
  ASSERT_EQ(model->interfaces.size(), 1u);
  const Interface& iface = model->interfaces[0];
  EXPECT_EQ(arena_of(model->interfaces), arena);
  EXPECT_EQ(arena_of(iface.name), arena);
  EXPECT_EQ(arena_of(iface.annotations), arena);
  EXPECT_EQ(arena_of(iface.annotations[0].contents), arena);
  EXPECT_EQ(arena_of(iface.methods[0].input_parameters[0].name), arena);
  EXPECT_EQ(arena_of(model->package->path[0]), arena);
  EXPECT_GT(arena->used_bytes(), 0u);
  EXPECT_GE(arena->reserved_bytes(), arena->used_bytes());
}

TEST(Arena, CopiesOutsideAScopeAreHeapValuesThatOutliveTheModel) {
  std::optional<Interface> copy;
  {
    Result<FileModel> model = build(kText);
    ASSERT_TRUE(model) << model.error().message();
    copy = model->interfaces[0];
  }
  EXPECT_EQ(arena_of(copy->name), nullptr);
  EXPECT_EQ(arena_of(copy->methods), nullptr);
  EXPECT_EQ(arena_of(copy->methods[0].input_parameters[0].name), nullptr);
  EXPECT_EQ(copy->name, "AnInterfaceWithALongName");
  EXPECT_EQ(copy->methods[0].input_parameters[0].name, "aParameterWithALongName");
}

TEST(Arena, ErrorsCarryHeapCopiesOfTheValuesTheyName) {
  const std::string text = std::string(kText) + "interface AnInterfaceWithALongName { }\n";
  Result<FileModel> model = build(text);
  ASSERT_FALSE(model);
  const auto* duplicate = model.error().get_if<ModelError::DuplicateInterface>();
  ASSERT_NE(duplicate, nullptr) << model.error().message();
  EXPECT_EQ(arena_of(duplicate->first.name), nullptr);
  EXPECT_EQ(arena_of(duplicate->first.methods[0].name), nullptr);
  EXPECT_EQ(arena_of(duplicate->second.name), nullptr);
  // The model and its arena are gone; the message reads only the error's own copies.
  EXPECT_NE(model.error().message().find("aParameterWithALongName"), std::string::npos);
  // A copy of an error made inside a scope does not move into that arena either.
  Arena other;
  std::optional<ModelError> copied;
  {
    const ArenaScope scope(&other);
    copied.emplace(model.error());
  }
  EXPECT_EQ(arena_of(copied->get_if<ModelError::DuplicateInterface>()->first.name), nullptr);
  EXPECT_EQ(other.used_bytes(), 0u);
}

TEST(Arena, AssigningAModelDestroysTheOldValuesBeforeTheirArena) {
  Result<FileModel> first = build(kText);
  Result<FileModel> second = build(kText);
  ASSERT_TRUE(first && second);
  Arena* arena = second->arena.get();
  *first = std::move(*second);
  EXPECT_EQ(first->arena.get(), arena);
  EXPECT_EQ(first->interfaces[0].methods[0].name, "aMethodWithALongName");
  *first = FileModel{};
  EXPECT_TRUE(first->interfaces.empty());
}

TEST(Arena, AllocationsAreAlignedAndLargeOnesGetTheirOwnChunk) {
  Arena arena;
  std::vector<char*> places;
  for (std::size_t size : {1u, 3u, 8u, 24u, 100u, 7u}) {
    for (std::size_t align : {1u, 2u, 8u, 16u}) {
      auto* place = static_cast<char*>(arena.allocate(size, align));
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(place) % align, 0u) << size << " " << align;
      places.push_back(place);
    }
  }
  // Small requests share a chunk; a request larger than a chunk is served whole, then the
  // shared chunk goes on.
  const std::size_t before = arena.reserved_bytes();
  auto* large = static_cast<char*>(arena.allocate(std::size_t{3} << 20, 16));
  large[0] = 'a';
  large[(std::size_t{3} << 20) - 1] = 'z';
  EXPECT_GE(arena.reserved_bytes(), before + (std::size_t{3} << 20));
  auto* after = static_cast<char*>(arena.allocate(8, 8));
  EXPECT_GT(after, places.back());
  EXPECT_LT(after, places.back() + 32);
}

// A long list once left every buffer of its growth in the arena, and a long model list stayed
// while its copy was made: large blocks now go back when they are freed, in any order.
TEST(Arena, LargeBlocksGoBackWhenFreedInAnyOrder) {
  Arena arena;
  const ArenaScope scope(&arena);
  arena.allocate(100, 8);
  const std::size_t base = arena.reserved_bytes();
  {
    List<std::uint64_t> grown;
    for (std::uint64_t i = 0; i < 100000; ++i) grown.push_back(i);
    // Only the last buffer is held, and the small chunk the arena had already.
    EXPECT_LE(arena.reserved_bytes(), base + grown.capacity() * sizeof(std::uint64_t) + 64);
    EXPECT_EQ(grown[99999], 99999u);
  }
  EXPECT_EQ(arena.reserved_bytes(), base);
  std::vector<List<char>> lists;
  for (std::size_t size : {5000u, 70000u, 4096u, 3000000u, 9000u}) {
    lists.emplace_back(size, 'x');
  }
  // First, last and middle ones out of the order they were made; the rest go with the vector.
  for (std::size_t i : {0u, 4u, 2u}) List<char>().swap(lists[i]);
  EXPECT_EQ(lists[1][69999], 'x');
  EXPECT_EQ(lists[3][2999999], 'x');
  lists.clear();
  EXPECT_EQ(arena.reserved_bytes(), base);
  // Small blocks still share the chunk that was there.
  auto* small = static_cast<char*>(arena.allocate(Arena::kOwnChunkFrom - 1, 8));
  small[0] = 'a';
  EXPECT_EQ(arena.reserved_bytes(), base);
}

TEST(Arena, AnArenaToldItsNeedTakesOneChunkOfThatSize) {
  Arena sized(1000);
  for (int i = 0; i < 10; ++i) sized.allocate(80, 8);
  EXPECT_EQ(sized.reserved_bytes(), 1000u);
  EXPECT_EQ(sized.used_bytes(), 800u);
  // Past its need it grows by a kibibyte or an eighth of what it holds, whichever is more: what a
  // sized arena holds lives as long as its values, so a small one must not take a 64 KiB chunk.
  sized.allocate(400, 8);
  EXPECT_EQ(sized.reserved_bytes(), 1000u + 1024u);
  std::size_t used = sized.used_bytes();
  for (int i = 0; i < 2000; ++i) {
    auto* place = static_cast<char*>(sized.allocate(500, 8));
    std::memset(place, 'x', 500);
    used += 500;
  }
  EXPECT_EQ(sized.used_bytes(), used);
  EXPECT_GE(sized.reserved_bytes(), used);
  EXPECT_LE(sized.reserved_bytes(), used + used / 4);
  // A first request larger than the need is served all the same.
  Arena small(16);
  auto* place = static_cast<char*>(small.allocate(5000, 16));
  place[4999] = 'x';
  EXPECT_GE(small.reserved_bytes(), 5000u);
}

// A sized arena whose need equals a later chunk size once took a request larger than that chunk
// from a chunk of that size. Every byte handed out is written, so AddressSanitizer sees an overrun.
TEST(Arena, EveryRequestFitsItsChunkWhateverTheFirstChunkSize) {
  const std::size_t large_chunk = std::size_t{2} << 20;
  const std::vector<std::vector<std::size_t>> cases = {
      {65536, 100, 65000, 100000},
      {65536, 65000, 100000, 16000, 70000},
      {large_chunk, 1000, large_chunk - 100, 3 * large_chunk, 1000},
      {1000, 900, 65536, 65000, 16385},
  };
  for (const auto& sizes : cases) {
    Arena arena(sizes[0]);
    std::size_t used = 0;
    for (std::size_t i = 1; i < sizes.size(); ++i) {
      auto* place = static_cast<char*>(arena.allocate(sizes[i], 8));
      std::memset(place, 'x', sizes[i]);
      used += sizes[i];
    }
    EXPECT_EQ(arena.used_bytes(), used) << sizes[0];
    EXPECT_GE(arena.reserved_bytes(), used) << sizes[0];
  }
}

TEST(Arena, ARequestBeyondTheAddressSpaceIsRefused) {
  // Padding added to a request near the top of the size range must not wrap into a small one.
  for (const std::size_t bytes : {static_cast<std::size_t>(-1), static_cast<std::size_t>(-1) - 2,
                                  static_cast<std::size_t>(-1) / 2 + 1}) {
    Arena arena;
    arena.allocate(1, 1);
    EXPECT_THROW(arena.allocate(bytes, 8), std::bad_alloc) << bytes;
    EXPECT_EQ(arena.used_bytes(), 1u);
    Arena sized(4096);
    EXPECT_THROW(sized.allocate(bytes, 8), std::bad_alloc) << bytes;
  }
}

TEST(Arena, ManySmallFilesReuseTheirChunks) {
  // Each round builds and drops a model; nothing may leak or be reused while still in use.
  for (int round = 0; round < 200; ++round) {
    Result<FileModel> model = build(kText);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->interfaces[0].annotations[0].name, "description");
  }
}

// What an arena told no need takes first, and what the cache holds of freed ones.
constexpr std::size_t kSmallChunk = std::size_t{64} << 10;

// The first place of an arena that is told no need lies just past its first chunk's header, so
// it tells which chunk the arena took.
char* first_place(Arena& arena) {
  return static_cast<char*>(arena.allocate(8, 8));
}

// A chunk freed by an arena on one thread serves the next arena on another, whether the first
// thread still lives (an idle worker of a pool) or has ended.
TEST(Arena, AFreedChunkServesTheNextArenaOnAnotherThread) {
  for (const bool ends : {false, true}) {
    char* freed = nullptr;
    std::latch given(1);
    std::latch taken(1);
    std::thread owner([&] {
      {
        Arena arena;
        freed = first_place(arena);
      }
      given.count_down();
      if (!ends) taken.wait();
    });
    given.wait();
    if (ends) owner.join();
    Arena arena;
    EXPECT_EQ(first_place(arena), freed) << "ends " << ends;
    taken.count_down();
    if (!ends) owner.join();
  }
}

// However many threads free arenas, the process holds at most 2 MiB of small chunks: each thread
// here stays alive until all have freed theirs, as the idle workers of a pool do.
TEST(Arena, TheProcessHoldsAtMostTwoMiBOfFreedChunks) {
  Arena::free_cached_chunks();
  constexpr int kThreads = 8;
  std::latch filled(kThreads);
  std::latch freed(kThreads);
  std::latch checked(1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      {
        Arena arena;
        while (arena.reserved_bytes() < 8 * kSmallChunk) arena.allocate(1000, 8);
        // None takes a chunk another has freed.
        filled.arrive_and_wait();
      }
      freed.count_down();
      checked.wait();
    });
  }
  freed.wait();
  EXPECT_EQ(Arena::cached_chunk_bytes(), std::size_t{2} << 20);
  checked.count_down();
  for (std::thread& thread : threads) thread.join();
  Arena::free_cached_chunks();
  EXPECT_EQ(Arena::cached_chunk_bytes(), 0u);
}

// A chunk from the cache is an allocation the tests can fail; refused, it stays there for the next
// arena.
TEST(Arena, ARefusedCachedChunkStaysCached) {
  {
    Arena arena;
    first_place(arena);
  }
  const std::size_t cached = Arena::cached_chunk_bytes();
  ASSERT_GT(cached, 0u);
  parser::testing::fail_allocation(1);
  {
    Arena arena;
    EXPECT_THROW(first_place(arena), std::bad_alloc);
    EXPECT_EQ(arena.reserved_bytes(), 0u);
  }
  EXPECT_TRUE(parser::testing::allocation_failed());
  parser::testing::fail_allocation(0);
  EXPECT_EQ(Arena::cached_chunk_bytes(), cached);
  Arena arena;
  first_place(arena);
  EXPECT_EQ(Arena::cached_chunk_bytes(), cached - kSmallChunk);
}

}  // namespace
}  // namespace quellmoor::collect
