// Texts built to exhaust the parser: unbounded nesting on a small stack, and a text too long for
// 32-bit offsets.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "quellmoor/parser/parse.h"

namespace {

using quellmoor::parser::parse;

std::string nested_exponents(std::size_t levels) {
  std::string text = "package a\ntypeCollection T {\n enumeration E { A = 1";
  for (std::size_t i = 0; i < levels; ++i) text += "e1";
  text += " }\n}\n";
  return text;
}

// Runs `parse` on a thread with the given stack size; returns whether a tree came back.
bool parses_on_stack(const std::string& text, std::size_t stack_bytes) {
  struct Job {
    const std::string* text;
    bool parsed;
  } job{&text, false};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto* j = static_cast<Job*>(arg);
        testing::internal::CaptureStdout();
        j->parsed = parse(*j->text).has_value();
        testing::internal::GetCapturedStdout();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(started, 0);
  if (started == 0) pthread_join(thread, nullptr);
  return job.parsed;
}

TEST(ParseHostile, NestingIsBoundedOnASmallStack) {
  constexpr std::size_t kOneMiB = std::size_t{1} << 20;
  struct Case {
    std::size_t levels;
    bool parses;
  };
  for (const Case& c : {Case{50, true}, Case{1'000'000, false}}) {
    const std::string text = nested_exponents(c.levels);
    EXPECT_EQ(parses_on_stack(text, kOneMiB), c.parses) << c.levels << " levels";
  }
}

TEST(ParseHostile, TextOfFourGibibytesIsRefused) {
  // A valid text followed by zero bytes up to 2^32 + 10 bytes: an offset that wraps to 32 bits
  // would see only the valid start. The mapping is never written past the first page.
  constexpr std::size_t kSize = (std::size_t{1} << 32) + 10;
  void* map = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  std::memcpy(map, "package a\n", 10);
  testing::internal::CaptureStdout();
  const bool parsed = parse(std::string_view(static_cast<const char*>(map), kSize)).has_value();
  testing::internal::GetCapturedStdout();
  munmap(map, kSize);
  EXPECT_FALSE(parsed);
}

}  // namespace
