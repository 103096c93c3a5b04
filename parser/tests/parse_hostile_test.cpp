// Texts built to exhaust the parser: nesting without bound on stacks of every size, stacks whose
// limit the C library cannot report, and texts too long for 32-bit offsets or indices.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine.h"
#include "grammar.h"
#include "quellmoor/parser/parse.h"

namespace {

using quellmoor::parser::parse;

constexpr std::size_t kKiB = 1024;

// An enumerator whose value nests exponents: "A = 1e1e...1", two applications per "e".
std::string nested_exponents(std::size_t exponents) {
  std::string text = "package a\ntypeCollection T {\n enumeration E { A = 1";
  for (std::size_t i = 0; i < exponents; ++i) text += "e1";
  text += " }\n}\n";
  return text;
}

const char kOrdinaryFile[] =
    "// Climate control\npackage org.example.climate\nimport model \"common/types.fidl\"\n"
    "<** @description: Temperature and fans of every zone\n   @author: climate team **>\n"
    "interface Climate {\n  version { major 2 minor 11 }\n"
    "  <** @description: zones in order **>\n  attribute Types.Zone[] zones\n"
    "  method setTemperature {\n    in { /* target */ UInt8 zone\n      Int16 celsius }\n"
    "    out { Boolean done }\n  }\n"
    "  method reset { }\n}\n"
    "typeCollection Types {\n  version { major 1 minor 0 }\n"
    "  typedef Id is UInt32 // id\n"
    "  struct Zone { Id id\n    <** @description: the target **> Int16 celsius }\n"
    "  enumeration Mode { AUTO = 0x1, MANUAL = -2, ECO = 1e3 /* m */ }\n}\n";

struct Outcome {
  bool parsed;
  std::string written;  // what parse wrote to standard output
};

// Runs parse on a thread with a stack of stack_bytes, mapped for it above an inaccessible page:
// the C library would hand out a larger stack that an earlier thread left.
Outcome parse_on_stack(const std::string& text, std::size_t stack_bytes) {
  struct Job {
    const std::string* text;
    bool parsed;
  } job{&text, false};
  const std::size_t guard = 4096;
  auto* map = static_cast<char*>(mmap(nullptr, guard + stack_bytes, PROT_READ | PROT_WRITE,
                                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  EXPECT_NE(map, MAP_FAILED);
  if (map == MAP_FAILED) return {};
  mprotect(map, guard, PROT_NONE);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  EXPECT_EQ(pthread_attr_setstack(&attr, map + guard, stack_bytes), 0) << stack_bytes;
  testing::internal::CaptureStdout();
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto* j = static_cast<Job*>(arg);
        j->parsed = parse(*j->text).has_value();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(started, 0);
  if (started == 0) pthread_join(thread, nullptr);
  munmap(map, guard + stack_bytes);
  return {job.parsed, testing::internal::GetCapturedStdout()};
}

// The depth bound admits 246 exponents in this shape: 247 nest beyond 500 applications.
constexpr std::size_t kDeepestAdmitted = 246;

TEST(ParseHostile, NestingIsRefusedCleanlyOnEveryStack) {
  // On a stack too small for the nesting the text is refused as the depth bound refuses it, and
  // every deeper text is refused too; nothing runs off the end of a stack.
  const std::vector<std::size_t> depths = {0,   1,   5,   10,  20,  40,   60,      80,       100,
                                           160, 200, 246, 247, 400, 1000, 100'000, 1'000'000};
  for (std::size_t stack : {16 * kKiB, 32 * kKiB, 64 * kKiB, 256 * kKiB, 1024 * kKiB}) {
    bool refused_before = false;
    for (std::size_t exponents : depths) {
      const Outcome out = parse_on_stack(nested_exponents(exponents), stack);
      if (out.parsed) {
        EXPECT_EQ(out.written, "");
        EXPECT_FALSE(refused_before) << exponents << " exponents on " << stack / kKiB << " KiB";
      } else {
        EXPECT_EQ(out.written, "Failed with : (false, 0)\n");
        refused_before = true;
      }
      if (stack >= (quellmoor::parser::kAddressSanitized ? 1024 : 256) * kKiB) {
        // Stacks of this size hold everything the depth bound admits.
        EXPECT_EQ(out.parsed, exponents <= kDeepestAdmitted) << exponents << " exponents";
      }
    }
  }
}

TEST(ParseHostile, OrdinaryFileParsesOnASmallStack) {
  // A stack that holds what follows the parse and a little more: 32 KiB in an optimised build.
  using quellmoor::parser::kFollowingRoom;
  const std::size_t small = std::max(32 * kKiB, kFollowingRoom + 12 * kKiB);
  for (std::size_t stack : {small, 2 * small}) {
    const Outcome out = parse_on_stack(kOrdinaryFile, stack);
    EXPECT_TRUE(out.parsed) << stack / kKiB << " KiB: " << out.written;
  }
  // One without that room refuses the text before parsing it.
  const Outcome out = parse_on_stack(kOrdinaryFile, kFollowingRoom - 4 * kKiB);
  EXPECT_FALSE(out.parsed);
  EXPECT_EQ(out.written, "Failed with : (false, 0)\n");
}

TEST(ParseHostile, NestingOnTheMainThreadIsBoundedByDepth) {
  testing::internal::CaptureStdout();
  EXPECT_TRUE(parse(nested_exponents(kDeepestAdmitted)).has_value());
  EXPECT_FALSE(parse(nested_exponents(kDeepestAdmitted + 1)).has_value());
  EXPECT_FALSE(parse(nested_exponents(1'000'000)).has_value());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Failed with : (false, 0)\nFailed with : (false, 0)\n");
}

// While it lives, the process has no free file descriptor, so the C library cannot open
// /proc/self/maps to report the main thread's stack.
class OutOfDescriptors {
 public:
  OutOfDescriptors() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit few = saved_;
    few.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 256);
    setrlimit(RLIMIT_NOFILE, &few);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) open_.push_back(fd);
    EXPECT_EQ(errno, EMFILE);
  }
  ~OutOfDescriptors() {
    for (int fd : open_) ::close(fd);
    setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> open_;
};

TEST(ParseHostile, StackLimitIsLearntWhenTheCLibraryCannotReportIt) {
  // The stack's resource limit is changed first, so that nothing learnt before counts. The main
  // thread's stack, counted down from its top, is the one the C library reads from
  // /proc/self/maps; a worker's comes from the thread itself.
  using quellmoor::parser::kStackReserve;
  using quellmoor::parser::main_stack;
  using quellmoor::parser::reported_stack;
  using quellmoor::parser::stack_floor;
  using quellmoor::parser::StackBounds;
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_STACK, &saved), 0);
  for (bool on_worker : {false, true}) {
    // Two limits a page apart: each is learnt afresh, and the main thread's floor follows it.
    for (rlim_t shrink : {4096, 8192}) {
      rlimit smaller = saved;
      smaller.rlim_cur = std::min<rlim_t>(saved.rlim_cur, rlim_t{64} << 20) - shrink;
      ASSERT_EQ(setrlimit(RLIMIT_STACK, &smaller), 0);
      auto check = [on_worker, shrink, limit = smaller.rlim_cur] {
        const StackBounds reported = reported_stack();
        ASSERT_NE(reported.low, 0u);
        // Counted down from the top of the main stack, the limit is the C library's (whose top is
        // the page where the program's start found the stack, below the arguments); a worker's
        // stack is not taken for the main one.
        const StackBounds counted = main_stack(limit);
        if (on_worker) {
          EXPECT_EQ(counted, StackBounds{}) << shrink;
        } else {
          EXPECT_EQ(counted.low, reported.low) << shrink;
          EXPECT_GE(counted.high, reported.high) << shrink;
        }
        std::uintptr_t floor = 0;
        {
          OutOfDescriptors none;
          floor = stack_floor();
        }
        EXPECT_EQ(floor, reported.low + kStackReserve) << on_worker << ' ' << shrink;
        // Later parses, with descriptors to spare, find the same.
        EXPECT_EQ(stack_floor(), floor);
      };
      if (on_worker) {
        std::thread(check).join();
      } else {
        check();
      }
    }
  }
  ASSERT_EQ(setrlimit(RLIMIT_STACK, &saved), 0);
}

// Parses on a stack of the program's own making, as coroutines run, then back on the thread's.
struct OnCoroutine {
  static inline ucontext_t caller;
  static inline ucontext_t coroutine;
  static inline std::vector<bool> parsed;

  static void run() {
    for (std::size_t exponents : {std::size_t{0}, std::size_t{20}, kDeepestAdmitted}) {
      parsed.push_back(parse(nested_exponents(exponents)).has_value());
    }
    parsed.push_back(parse(kOrdinaryFile).has_value());
  }

  // Whether each text parsed, run on `stack_bytes` at `stack`.
  static std::vector<bool> parse_on(void* stack, std::size_t stack_bytes) {
    parsed.clear();
    getcontext(&coroutine);
    coroutine.uc_stack.ss_sp = stack;
    coroutine.uc_stack.ss_size = stack_bytes;
    coroutine.uc_link = &caller;
    makecontext(&coroutine, run, 0);
    swapcontext(&caller, &coroutine);
    return parsed;
  }
};

// A coroutine's stack of this size holds what the room kept for an unknown stack lets a parse
// take, but not the deepest text the depth bound admits.
constexpr std::size_t kCoroutineStack = (quellmoor::parser::kAddressSanitized ? 256 : 64) * kKiB;
// Exponent chains of 0, 20 and the deepest admitted, then an ordinary file: the deep chain is
// refused, as on any stack nothing can be learnt of.
const std::vector<bool> kParsedOnCoroutine = {true, true, false, true};

// Ends the process with 0 when the texts parse on the coroutine as expected, 10 + the first
// text that did not. The failure lines go nowhere.
[[noreturn]] void exit_with(const std::vector<bool>& parsed) {
  for (std::size_t i = 0; i < kParsedOnCoroutine.size(); ++i) {
    if (i >= parsed.size() || parsed[i] != kParsedOnCoroutine[i])
      std::exit(10 + static_cast<int>(i));
  }
  std::exit(0);
}

void silence_standard_output() {
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 1);
}

TEST(ParseHostile, ACoroutineStackAboveTheThreadsIsNotTakenForIt) {
  // One mapping: the worker's own stack at the bottom, an inaccessible page, then the coroutine's
  // stack above the worker's. Taken for the worker's stack, it would let the deep chain run off.
  auto above_a_worker = [] {
    silence_standard_output();
    const std::size_t worker_bytes = 1024 * kKiB;
    const std::size_t guard = 4096;
    auto* map =
        static_cast<char*>(mmap(nullptr, worker_bytes + guard + kCoroutineStack,
                                PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (map == MAP_FAILED) std::exit(2);
    mprotect(map + worker_bytes, guard, PROT_NONE);
    static char* coroutine_stack;
    coroutine_stack = map + worker_bytes + guard;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, map, worker_bytes);
    pthread_t worker;
    if (pthread_create(
            &worker, &attr,
            [](void*) -> void* {
              exit_with(OnCoroutine::parse_on(coroutine_stack, kCoroutineStack));
            },
            nullptr) != 0) {
      std::exit(2);
    }
    pthread_join(worker, nullptr);
    std::exit(4);
  };
  EXPECT_EXIT(above_a_worker(), ::testing::ExitedWithCode(0), "");
}

TEST(ParseHostile, ACoroutineStackFromTheHeapIsNotRefusedEverything) {
  // Below the main thread's stack, where the heap is: every text would be refused as nested too
  // deep if the main stack's limit were taken for this stack's.
  auto on_the_heap = [] {
    silence_standard_output();
    void* stack = std::malloc(kCoroutineStack);
    if (stack == nullptr) std::exit(2);
    exit_with(OnCoroutine::parse_on(stack, kCoroutineStack));
  };
  EXPECT_EXIT(on_the_heap(), ::testing::ExitedWithCode(0), "");
}

TEST(ParseHostile, AHeapCoroutineStackUnderAnUnlimitedMainStackIsAnUnknownOne) {
  // Under an unlimited limit the kernel lays the process out bottom-up, and the C library reports
  // the main stack as reaching down to the heap. A coroutine's stack from malloc, there, with the
  // main stack's bounds learnt first, must still be taken for one nothing is known of: the deep
  // chain is refused and nothing below the stack is written.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_STACK, &saved), 0);
  if (saved.rlim_max != RLIM_INFINITY) GTEST_SKIP() << "the stack's hard limit is not unlimited";
  rlimit unlimited = saved;
  unlimited.rlim_cur = RLIM_INFINITY;
  ASSERT_EQ(setrlimit(RLIMIT_STACK, &unlimited), 0);
  // Run in a new process started under that limit, as `ulimit -s unlimited` would start it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto on_the_heap = [] {
    silence_standard_output();
    // The bounds are learnt, as the first parse on this thread learns them; nothing allocates in
    // between.
    quellmoor::parser::stack_floor();
    const quellmoor::parser::StackBounds learnt = quellmoor::parser::reported_stack();
    // Blocks below the size malloc maps on its own come from the heap, which grows up into those
    // bounds. The bytes below the stack show whether anything ran past its end.
    constexpr std::size_t kBelow = 32 * kKiB;
    unsigned char* block = nullptr;
    for (int i = 0; i < 1000; ++i) {
      block = static_cast<unsigned char*>(std::malloc(kBelow + kCoroutineStack));
      if (block == nullptr) std::exit(2);
      // Without the sanitizer's own heap, one soon lies within them, or this case would show
      // nothing.
      if (quellmoor::parser::kAddressSanitized ||
          learnt.holds(reinterpret_cast<std::uintptr_t>(block))) {
        break;
      }
      if (i == 999) std::exit(3);
    }
    std::memset(block, 0xA5, kBelow);
    unsigned char* stack = block + kBelow;
    const std::vector<bool> parsed = OnCoroutine::parse_on(stack, kCoroutineStack);
    if (std::any_of(block, stack, [](unsigned char b) { return b != 0xA5; })) std::exit(4);
    exit_with(parsed);
  };
  EXPECT_EXIT(on_the_heap(), ::testing::ExitedWithCode(0), "");
  ASSERT_EQ(setrlimit(RLIMIT_STACK, &saved), 0);
}

// Where the stack stands: the frame of a function called from here, never inlined nor taken for
// one whose result another call gives.
[[gnu::noipa]] std::uintptr_t stack_here() {
  return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
}

// Calls `body` where the stack stands at `target` or a little above it, `target` lying below the
// caller on the stack it runs on. A thread's stack is mapped whole; the main one grows as far
// down as it is touched.
template <class Body>
[[gnu::noinline]] void call_at(std::uintptr_t target, Body body) {
  const std::uintptr_t here = stack_here();
  constexpr std::uintptr_t kThisFrame = 512;
  volatile char* below = nullptr;
  if (here > target + kThisFrame) {
    below = static_cast<volatile char*>(__builtin_alloca(here - target - kThisFrame));
    below[0] = 0;
  }
  body();
  // The block stays live across the call, so that the call is made beneath it.
  if (below != nullptr) below[1] = below[0];
}

// What a parse at some point of a stack gave: parsed, refused with its one failure line, or
// anything else.
enum class Parsed { kYes, kRefused, kOther };

Parsed parse_here(const std::string& text) {
  testing::internal::CaptureStdout();
  const bool parsed = parse(text).has_value();
  const std::string written = testing::internal::GetCapturedStdout();
  if (parsed && written.empty()) return Parsed::kYes;
  if (!parsed && written == "Failed with : (false, 0)\n") return Parsed::kRefused;
  return Parsed::kOther;
}

// A parse made `below_top` bytes under the top of the stack it runs on, `left` bytes above its
// end, and what it must give.
struct DeepCall {
  std::uintptr_t below_top;  // 0: placed by `left`
  std::uintptr_t left;
  std::size_t exponents;
  Parsed expected;
};

constexpr std::uintptr_t kMiB = std::uintptr_t{1} << 20;

TEST(ParseHostile, ThreadStacksOfEverySizeCountWhole) {
  // The C library reports a thread's stack exactly, however large: deep in it the deepest text
  // the depth bound admits parses, and near its end every text is refused, none runs off it.
  struct Case {
    std::size_t stack_mib;
    DeepCall call;
  };
  const Case cases[] = {
      {129, {0, 12 * kKiB, 0, Parsed::kRefused}},
      {129, {0, 6 * kKiB, 0, Parsed::kRefused}},
      {256, {0, 12 * kKiB, 0, Parsed::kRefused}},
      {512, {0, 6 * kKiB, 0, Parsed::kRefused}},
      {256, {131 * kMiB, 0, 100, Parsed::kYes}},
      {256, {131 * kMiB, 0, kDeepestAdmitted, Parsed::kYes}},
      {512, {300 * kMiB, 0, 100, Parsed::kYes}},
      {512, {300 * kMiB, 0, kDeepestAdmitted + 1, Parsed::kRefused}},
  };
  for (const Case& c : cases) {
    Parsed got = Parsed::kOther;
    const std::string text =
        c.call.exponents == 0 ? std::string(kOrdinaryFile) : nested_exponents(c.call.exponents);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, c.stack_mib * kMiB), 0);
    struct Job {
      const DeepCall* call;
      const std::string* text;
      Parsed* got;
    } job{&c.call, &text, &got};
    pthread_t thread;
    ASSERT_EQ(
        pthread_create(
            &thread, &attr,
            [](void* arg) -> void* {
              auto& j = *static_cast<Job*>(arg);
              const quellmoor::parser::StackBounds stack = quellmoor::parser::reported_stack();
              const std::uintptr_t target = j.call->below_top != 0 ? stack.high - j.call->below_top
                                                                   : stack.low + j.call->left;
              call_at(target, [&] { *j.got = parse_here(*j.text); });
              return nullptr;
            },
            &job),
        0);
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    EXPECT_EQ(got, c.call.expected)
        << c.stack_mib << " MiB, " << c.call.below_top / kMiB << " MiB below its top, "
        << c.call.left << " bytes left, " << c.call.exponents << " exponents";
  }
}

// The top of the main thread's stack, as the kernel shows its mapping.
std::uintptr_t main_stack_top() {
  FILE* maps = std::fopen("/proc/self/maps", "re");
  if (maps == nullptr) return 0;
  char line[512];
  std::uintptr_t top = 0;
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    if (std::strstr(line, "[stack]") != nullptr) {
      top = std::strtoull(std::strchr(line, '-') + 1, nullptr, 16);
    }
  }
  std::fclose(maps);
  return top;
}

TEST(ParseHostile, TheMainStackCountsAsFarAsItReaches) {
  // Under a limit beyond what the kernel keeps free below the top of every main stack, and under
  // none, the main stack reaches below that part: deep texts parse there. Near where the kernel
  // stops it, every text is refused, and learning its bounds there takes no more stack than the
  // room that is left.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_STACK, &saved), 0);
  if (saved.rlim_max != RLIM_INFINITY) GTEST_SKIP() << "the stack's hard limit is not unlimited";
  struct Case {
    rlim_t limit;
    DeepCall call;
  };
  const Case cases[] = {
      {256 * kMiB, {131 * kMiB, 0, 100, Parsed::kYes}},
      {1024 * kMiB, {131 * kMiB, 0, kDeepestAdmitted, Parsed::kYes}},
      {RLIM_INFINITY, {131 * kMiB, 0, 100, Parsed::kYes}},
      {RLIM_INFINITY, {300 * kMiB, 0, kDeepestAdmitted, Parsed::kYes}},
      {256 * kMiB, {0, 12 * kKiB, 0, Parsed::kRefused}},
      {256 * kMiB, {0, 6 * kKiB, 0, Parsed::kRefused}},
      {1024 * kMiB, {0, 6 * kKiB, 100, Parsed::kRefused}},
  };
  // Each in a new process started under its limit, as `ulimit -s` would start it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Case& c : cases) {
    rlimit limit = saved;
    limit.rlim_cur = c.limit;
    ASSERT_EQ(setrlimit(RLIMIT_STACK, &limit), 0);
    auto deep = [&c] {
      silence_standard_output();
      const std::uintptr_t top = main_stack_top();
      if (top == 0) std::exit(2);
      const std::uintptr_t target =
          c.call.below_top != 0 ? top - c.call.below_top : top - c.limit + c.call.left;
      const std::string text =
          c.call.exponents == 0 ? std::string(kOrdinaryFile) : nested_exponents(c.call.exponents);
      Parsed got = Parsed::kOther;
      call_at(target, [&] {
        const bool parsed = parse(text).has_value();
        got = parsed ? Parsed::kYes : Parsed::kRefused;
      });
      std::exit(got == c.call.expected ? 0 : 10 + static_cast<int>(got));
    };
    EXPECT_EXIT(deep(), ::testing::ExitedWithCode(0), "")
        << c.limit / kMiB << " MiB limit, " << c.call.below_top / kMiB << " MiB below the top, "
        << c.call.left << " bytes left";
  }
  ASSERT_EQ(setrlimit(RLIMIT_STACK, &saved), 0);
}

TEST(ParseHostile, ALimitLoweredBelowTheCallerIsRefusedWithoutRunningOff) {
  // Where the main stack has never been, the limit lowered so that only a little room is left
  // below the caller: the bounds are told by the top and the limit, without the C library's
  // look-up, which needs more stack than that.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_STACK, &saved), 0);
  if (saved.rlim_max != RLIM_INFINITY) GTEST_SKIP() << "the stack's hard limit is not unlimited";
  rlimit large = saved;
  large.rlim_cur = 256 * kMiB;
  ASSERT_EQ(setrlimit(RLIMIT_STACK, &large), 0);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (std::uintptr_t left : {4 * kKiB, 6 * kKiB, 7 * kKiB, 16 * kKiB}) {
    auto lowered = [left] {
      silence_standard_output();
      const std::uintptr_t top = main_stack_top();
      if (top == 0) std::exit(2);
      bool parsed = true;
      call_at(top - 100 * kMiB, [&] {
        rlimit limit{};
        getrlimit(RLIMIT_STACK, &limit);
        const std::uintptr_t page = 4096;
        const std::uintptr_t here = stack_here();
        limit.rlim_cur = (top - here + left + page - 1) / page * page;
        if (setrlimit(RLIMIT_STACK, &limit) != 0) std::exit(3);
        parsed = parse(kOrdinaryFile).has_value();
      });
      std::exit(parsed ? 10 : 0);
    };
    EXPECT_EXIT(lowered(), ::testing::ExitedWithCode(0), "") << left << " bytes left";
  }
  ASSERT_EQ(setrlimit(RLIMIT_STACK, &saved), 0);
}

TEST(ParseHostile, TextsBeyondThirtyTwoBitOffsetsAreRefused) {
  // A valid text followed by zero bytes: an offset that wraps to 32 bits would see only the valid
  // start. The mapping is never written past the first page, and nothing past it is read.
  for (std::size_t size : {std::size_t{1} << 32, (std::size_t{1} << 32) + 10}) {
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    std::memcpy(map, "package a\n", 10);
    testing::internal::CaptureStdout();
    const bool parsed = parse(std::string_view(static_cast<const char*>(map), size)).has_value();
    const std::string written = testing::internal::GetCapturedStdout();
    munmap(map, size);
    EXPECT_FALSE(parsed) << size;
    EXPECT_EQ(written, "Failed with : (false, 0)\n") << size;
  }
}

TEST(ParseHostile, TreesBeyondTheNodeBoundAreRefused) {
  // A text under 2^32 bytes can need more than 2^32 nodes or links (an exponent chain makes about
  // 1.45 nodes per byte); parse_within lowers that bound so that it binds on small texts. A text
  // that needs one more than the bound allows is refused as a text too long for 32-bit offsets.
  using quellmoor::parser::Context;
  using quellmoor::parser::Publisher;
  using quellmoor::parser::Source;
  struct Case {
    std::string text;
    bool links_bind;  // the raw tree needs more links than nodes (remembered comments)
  };
  const std::vector<Case> cases = {
      {"package a\n", false},
      {"package a\ninterface I { <** @a: b **> /* c */ attribute UInt8 x // d\n }\n", true},
      {nested_exponents(200), false},
  };
  for (const Case& c : cases) {
    std::uint32_t nodes = 0;
    std::uint32_t links = 0;
    {
      Source src(c.text);
      Context ctx(src.length);
      quellmoor::parser::apply_rule(quellmoor::parser::Rule::Grammar, ctx, 0, src, 0,
                                    quellmoor::parser::grammar);
      nodes = ctx.tree.node_count();
      links = ctx.tree.link_count();
    }
    EXPECT_EQ(links > nodes, c.links_bind) << nodes << ' ' << links;
    const std::uint32_t needed = std::max(nodes, links);
    testing::internal::CaptureStdout();
    const std::optional<Publisher> whole = parse(c.text);
    const std::optional<Publisher> at_bound = quellmoor::parser::parse_within(c.text, needed);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(whole.has_value() && at_bound.has_value()) << c.text;
    EXPECT_EQ(at_bound->node_count(), whole->node_count());

    for (std::uint32_t max_nodes : {needed - 1, needed / 2, 1u}) {
      testing::internal::CaptureStdout();
      EXPECT_FALSE(quellmoor::parser::parse_within(c.text, max_nodes).has_value()) << max_nodes;
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed with : (false, 0)\n");
    }
  }
}

}  // namespace
