#include "name_index.h"

#include <sys/mman.h>
#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <new>
#include <random>

#include "quellmoor/parser/failing_allocations.h"

namespace quellmoor::collect::detail {

namespace {

// Without the system's source, anything this process alone knows still beats a fixed key. Never
// inlined: the device's state takes 5 KiB of stack, which the key is drawn beneath the model
// builder's frames at the process's first load.
[[gnu::noinline]] void draw_without_getrandom(std::uint64_t (&words)[2]) noexcept {
  try {
    std::random_device device;
    words[0] = (std::uint64_t{device()} << 32) ^ device();
    words[1] = (std::uint64_t{device()} << 32) ^ device();
  } catch (...) {
    words[0] =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    words[1] = reinterpret_cast<std::uintptr_t>(&words) ^ 0x9e3779b97f4a7c15;
  }
}

SipKey draw_key() noexcept {
  std::uint64_t words[2] = {};
  char* into = reinterpret_cast<char*>(words);
  std::size_t got = 0;
  while (got < sizeof words) {
    // Non-blocking: early in a boot the pool may not be ready, and a load must not wait for it.
    const ssize_t n = getrandom(into + got, sizeof words - got, GRND_NONBLOCK);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  if (got < sizeof words) draw_without_getrandom(words);
  return SipKey{words[0], words[1]};
}

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

void* allocate_slots(std::size_t bytes) {
  parser::testing::refuse_if_asked();
  if (bytes < kHugePage) {
    void* small = std::calloc(bytes, 1);
    if (small == nullptr) throw std::bad_alloc();
    return small;
  }
  // A whole number of huge pages, placed on a huge-page boundary: map one more and trim.
  const std::size_t size = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* mapped =
      mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  char* start = static_cast<char*>(mapped);
  char* aligned = reinterpret_cast<char*>(
      (reinterpret_cast<std::uintptr_t>(start) + kHugePage - 1) & ~(kHugePage - 1));
  if (aligned != start) munmap(start, static_cast<std::size_t>(aligned - start));
  char* const tail = aligned + size;
  char* const end = start + size + kHugePage;
  if (end != tail) munmap(tail, static_cast<std::size_t>(end - tail));
  // Only a hint: without huge pages the table works the same, a little slower.
  madvise(aligned, size, MADV_HUGEPAGE);
  return aligned;
}

void release_slots(void* slots, std::size_t bytes) noexcept {
  if (bytes < kHugePage) {
    std::free(slots);
    return;
  }
  munmap(slots, (bytes + kHugePage - 1) / kHugePage * kHugePage);
}

SipKey process_sip_key() noexcept {
  static const SipKey key = draw_key();
  return key;
}

}  // namespace quellmoor::collect::detail
