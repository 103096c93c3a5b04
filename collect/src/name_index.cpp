#include "name_index.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <random>

namespace quellmoor::collect::detail {

namespace {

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
  if (got < sizeof words) {
    // Without the system's source, anything this process alone knows still beats a fixed key.
    try {
      std::random_device device;
      words[0] = (std::uint64_t{device()} << 32) ^ device();
      words[1] = (std::uint64_t{device()} << 32) ^ device();
    } catch (...) {
      words[0] = static_cast<std::uint64_t>(
          std::chrono::steady_clock::now().time_since_epoch().count());
      words[1] = reinterpret_cast<std::uintptr_t>(&words) ^ 0x9e3779b97f4a7c15;
    }
  }
  return SipKey{words[0], words[1]};
}

}  // namespace

SipKey process_sip_key() noexcept {
  static const SipKey key = draw_key();
  return key;
}

}  // namespace quellmoor::collect::detail
