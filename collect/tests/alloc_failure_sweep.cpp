// Every allocation of a load fails once, in turn: for N = 1, 2, ... the N-th allocation of parse,
// model build, conversion into class values and rendering fails, until a run no longer reaches
// N. Each run that failed must end with std::bad_alloc at this boundary and nothing else amiss
// (the sanitizer build reports any leak, overrun or double free at once); each that completed,
// with or without the failure, must give the normal result byte for byte.
//
// The allocations counted are the blocks of the parse, the arena chunks and, through the
// replacement operator new below, everything from the heap (the texts and lists outside arenas
// take it through the default heap functions).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quellmoor/collect/fidl_project.h"
#include "quellmoor/collect/io_error.h"
#include "quellmoor/collect/model.h"
#include "quellmoor/collect/model_error.h"
#include "quellmoor/collect/utf8.h"
#include "quellmoor/parser/failing_allocations.h"
#include "quellmoor/parser/parse.h"
#include "quellmoor/python/class_values.h"

namespace failing = quellmoor::parser::testing;

namespace {

void* counted_allocate(std::size_t bytes) noexcept {
  if (failing::allocation_fails()) return nullptr;
  return std::malloc(bytes == 0 ? 1 : bytes);
}

void* counted_allocate(std::size_t bytes, std::align_val_t align) noexcept {
  if (failing::allocation_fails()) return nullptr;
  const auto alignment = static_cast<std::size_t>(align);
  // aligned_alloc wants a multiple of the alignment.
  return std::aligned_alloc(alignment, (bytes + alignment - 1) / alignment * alignment);
}

}  // namespace

void* operator new(std::size_t bytes) {
  if (void* block = counted_allocate(bytes)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t bytes) {
  if (void* block = counted_allocate(bytes)) return block;
  throw std::bad_alloc();
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  return counted_allocate(bytes);
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  return counted_allocate(bytes);
}
void* operator new(std::size_t bytes, std::align_val_t align) {
  if (void* block = counted_allocate(bytes, align)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t bytes, std::align_val_t align) {
  if (void* block = counted_allocate(bytes, align)) return block;
  throw std::bad_alloc();
}
void* operator new(std::size_t bytes, std::align_val_t align, const std::nothrow_t&) noexcept {
  return counted_allocate(bytes, align);
}
void* operator new[](std::size_t bytes, std::align_val_t align, const std::nothrow_t&) noexcept {
  return counted_allocate(bytes, align);
}
// GCC takes the free in a replacement operator delete for a mismatch with operator new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete[](void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  std::free(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(block);
}

namespace quellmoor::collect {
namespace {

using python::FidlFile;

// What a road that reports memory running out as an error result shows instead of throwing.
constexpr std::string_view kOutOfMemory = "out of memory";

// What a load shows: the rendering of the class values, or the message that stopped it.
std::string shown(const Result<FidlFile>& file) {
  if (!file) {
    const auto* read = file.error().get_if<ModelError::CouldNotReadFile>();
    if (read != nullptr && read->error.kind() == IoErrorKind::OutOfMemory) {
      return std::string(kOutOfMemory);
    }
    return "error: " + file.error().message();
  }
  std::string rendering;
  file->fmt_debug(rendering, 0);
  return rendering;
}

// The module's two roads.
std::string load(const std::string& text) {
  return shown(FidlFile::from_source(text));
}
std::string load_path(const std::string& path) {
  return shown(FidlFile::from_path(path));
}

// The directory road: the search, then each file found opened by its own bytes.
std::string load_project(const std::string& dir) {
  Expected<FoundFiles, IoError> found = find_fidl_files(dir);
  if (!found) {
    if (found.error().kind() == IoErrorKind::OutOfMemory) return std::string(kOutOfMemory);
    return "error: " + found.error().debug_text();
  }
  std::string renderings;
  for (std::size_t i = 0; i < found->paths().size(); ++i) {
    const std::string file = shown(FidlFile::from_path(found->root(), found->below(i),
                                                       utf8::to_valid_lossy(found->paths()[i])));
    if (file == kOutOfMemory) return file;
    renderings += file + "\n";
  }
  return renderings;
}

// Open file descriptors: a failed run must not leave one open either.
std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

struct SweepCounts {
  std::uint64_t points = 0;  // allocations of a complete run
  std::uint64_t runs = 0;
  std::uint64_t failed_runs = 0;
};

// Fails allocation 1, 2, ... of `run` until a run completes without reaching the armed one; past
// the first kHead only every stride-th. Returns the counts; every mismatch is a test failure naming
// its N. The parse takes its blocks first, so the head covers every one of them however long the
// tail of the model's allocations is.
constexpr std::uint64_t kHead = 64;

template <class Run>
SweepCounts sweep(const char* name, Run run, std::uint64_t stride = 1) {
  const std::size_t descriptors = open_descriptors();
  // The normal result, and the allocations it takes, counted against a failure never reached.
  constexpr std::uint64_t kNever = static_cast<std::uint64_t>(-1);
  failing::fail_allocation(kNever);
  const std::string expected = run();
  SweepCounts counts;
  counts.points = kNever - failing::allocations_left();
  failing::fail_allocation(0);
  for (std::uint64_t n = 1;; n += n < kHead ? 1 : stride) {
    std::optional<std::string> got;
    failing::fail_allocation(n);
    try {
      got = run();
    } catch (const std::bad_alloc&) {
    }
    const bool reached = failing::allocation_failed();
    failing::fail_allocation(0);
    ++counts.runs;
    if (!got || (reached && *got == kOutOfMemory)) {
      ++counts.failed_runs;
      EXPECT_TRUE(reached) << name << ": bad_alloc without a failed allocation at N = " << n;
    } else if (*got != expected) {
      ADD_FAILURE() << name << ": a run that completed differs from the normal result at N = " << n
                    << " (" << got->size() << " bytes against " << expected.size() << ")";
    }
    if (!reached) {
      EXPECT_GT(n, counts.points) << name << ": a run took fewer allocations than the normal one";
      break;
    }
  }
  EXPECT_EQ(open_descriptors(), descriptors) << name;
  std::printf(
      "[ sweep    ] %s: %llu allocations, %llu runs (stride %llu), %llu ended in "
      "bad_alloc\n",
      name, static_cast<unsigned long long>(counts.points),
      static_cast<unsigned long long>(counts.runs), static_cast<unsigned long long>(stride),
      static_cast<unsigned long long>(counts.failed_runs));
  return counts;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::string kExample = std::string(QUELLMOOR_SOURCE_DIR) + "/examples/project/Player.fidl";

// A realistic file of `interfaces` interfaces, each with a version, attributes, methods with in and
// out blocks, a typedef, a structure, an enumeration and annotations, and a type collection.
std::string realistic_text(int interfaces) {
  std::string text =
      "package org.example.generated\n\nimport org.example.types.* from \"Types.fidl\"\n";
  for (int i = 0; i < interfaces; ++i) {
    const std::string n = std::to_string(i);
    text += "\n<** @description: The service number " + n +
            " of the generated project.\n"
            "    @author: the generator **>\ninterface Service" +
            n +
            " {\n"
            "  version { major 1 minor " +
            n +
            " }\n"
            "  attribute UInt32 currentLevel" +
            n +
            "\n"
            "  attribute CommonTypes.TrackId[] queue\n"
            "  <** @description: Starts the service at a level. **>\n"
            "  method start" +
            n +
            " {\n    in { UInt32 level String reason }\n"
            "    out { Boolean started }\n  }\n"
            "  method stop { }\n"
            "  typedef Level" +
            n +
            " is UInt16\n"
            "  struct Status" +
            n +
            " { Boolean running UInt32[] history Double ratio }\n"
            "  enumeration Mode" +
            n +
            " { OFF = 0, ON = 0x01, STANDBY }\n"
            "}\n";
  }
  text +=
      "\ntypeCollection Shared {\n  typedef Id is UInt64\n"
      "  struct Pair { Int32 first Int32 second }\n}\n";
  return text;
}

// Annotations long enough to take chunks of their own in the arena of the model.
std::string long_strings_text() {
  std::string text = "package org.example.docs\n";
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    text += "<** @description: " + std::string(20000 + 9000 * i, static_cast<char>('a' + i)) +
            " **>\ninterface Documented" + n + " {\n  <** @details: " + std::string(70000, 'z') +
            " **>\n  method run" + n + " { }\n}\n";
  }
  return text;
}

// Chains of exponents make the parser remember more applications per byte than the table has
// slots for at first, so the memo grows (at a size still taken from malloc).
std::string growing_memo_text() {
  std::string text = "package org.example.numbers\ninterface Numbers {\n  enumeration Powers {\n";
  for (int i = 0; i < 60; ++i) {
    text += "    P" + std::to_string(i) + " = 1e1e1e1e" + std::to_string(i) + ",\n";
  }
  return text + "  }\n}\n";
}

// An enumeration long enough for the name index of its list, whose table grows three times.
std::string long_list_text() {
  std::string text = "package org.example.long\ntypeCollection Long {\n  enumeration Values {\n";
  for (int i = 0; i < 300; ++i) text += "    V" + std::to_string(i) + "\n";
  return text + "  }\n}\n";
}

// The arena of the model of `text`: what it reserved.
std::size_t model_arena_reserved(const std::string& text) {
  std::optional<parser::Publisher> tree = parser::parse(text);
  if (!tree) return 0;
  Result<FileModel> model = SymblTable::create_symbol_table(text, *tree);
  return model ? model->arena.get()->reserved_bytes() : 0;
}

TEST(AllocationFailureSweep, TheTextsTakeTheRoadsTheyAreMeantFor) {
  // Shared chunks are 64 KiB up to the first mebibyte; a chunk of its own has the request's size.
  EXPECT_NE(model_arena_reserved(long_strings_text()) % (64 << 10), 0u);
  EXPECT_GT(model_arena_reserved(realistic_text(700)), std::size_t{1} << 20);
}

TEST(AllocationFailureSweep, EveryAllocationOfASmallLoadFailsInTurn) {
  const std::string example = read_file(kExample);
  const std::string duplicate = realistic_text(1) + "interface Service0 { }\n";
  const std::string broken = "package org.example\ninterface Broken {\n  method {\n}\n";
  std::uint64_t points = 0;
  for (const SweepCounts counts : {
           sweep("example", [&] { return load(example); }),
           sweep("example read from its path", [&] { return load_path(kExample); }),
           sweep("project directory",
                 [] { return load_project(QUELLMOOR_SOURCE_DIR "/examples"); }),
           sweep("a file whose model is refused", [&] { return load(duplicate); }),
           sweep("a text that does not parse", [&] { return load(broken); }),
           sweep("long strings", [] { return load(long_strings_text()); }),
           sweep("a memo that grows", [] { return load(growing_memo_text()); }),
           sweep("a list with a name index", [] { return load(long_list_text()); }),
       }) {
    EXPECT_GT(counts.points, 0u);
    EXPECT_GT(counts.failed_runs, 0u);
    points += counts.points;
  }
  std::printf("[ sweep    ] small loads: %llu allocation points\n",
              static_cast<unsigned long long>(points));
}

TEST(AllocationFailureSweep, LargeLoadsFailAtEveryStrideOfTheirAllocations) {
  // About 300 KB: the arenas go past their first mebibyte into large chunks, the tree's arrays
  // and the memo are mapped.
  const std::string large = realistic_text(700);
  ASSERT_GT(large.size(), std::size_t{300000});
  const SweepCounts counts = sweep(
      "large realistic file", [&] { return load(large); }, 3);
  EXPECT_GT(counts.failed_runs, 10u);
}

// Many short enumerators with hexadecimal values: a memo that starts from malloc (256 KiB) grows
// twice, the second time into a mapped block.
std::string dense_text() {
  std::string text = "package org.example.dense\ntypeCollection Dense {\n  enumeration Values {\n";
  char line[40];
  for (int i = 0; i < 12000; ++i) {
    std::snprintf(line, sizeof line, "  A%d=0x%x\n", i, static_cast<unsigned>(i));
    text += line;
  }
  return text + "  }\n}\n";
}

TEST(AllocationFailureSweep, AMemoGrowingIntoAMappedBlockFailsAtEveryStride) {
  const std::string dense = dense_text();
  const SweepCounts counts = sweep(
      "memo grown into a mapped block", [&] { return load(dense); }, 50);
  // The parse takes its blocks first, so a head swept whole has failed each growth of the memo.
  EXPECT_GE(counts.failed_runs, std::min(counts.points, kHead));
}

}  // namespace
}  // namespace quellmoor::collect
