// Prints N distinct identifier names whose std::hash<std::string_view> values all fall into one
// bucket of a std::unordered_multimap<size_t, size_t> grown to N elements one insert at a time:
// the worst case for a name index keyed by the unkeyed standard hash. For the shapes benchmark.
//
//   c++ -O2 -std=c++20 -pthread bench/collide_names.cpp -o collide_names
//   ./collide_names 85000 > names.txt
//
// libstdc++ hashes a string with a fixed seed: 8-byte blocks are mixed, the last 1 to 7 bytes are
// xored in raw, and the result is finalised. The names are a fixed 8-byte block followed by 7
// free bytes, so one candidate costs a few multiplications; about N times the bucket count are
// tried, split over a few threads.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

constexpr std::uint64_t kMul = (std::uint64_t{0xc6a4a793} << 32) + 0x5bd1e995;
constexpr std::uint64_t kSeed = 0xc70f6907;
constexpr char kPrefix[9] = "Collide_";
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_";
constexpr int kTail = 7;
constexpr int kLetters = sizeof kAlphabet - 1;

std::uint64_t shift_mix(std::uint64_t v) {
  return v ^ (v >> 47);
}

// The state after the fixed first block of a 15-byte name.
std::uint64_t prefix_state() {
  std::uint64_t hash = kSeed ^ (std::uint64_t{8 + kTail} * kMul);
  std::uint64_t block;
  std::memcpy(&block, kPrefix, 8);
  hash ^= shift_mix(block * kMul) * kMul;
  return hash * kMul;
}

// The bucket count of the index once it holds `n` elements.
std::size_t final_buckets(std::size_t n) {
  std::unordered_multimap<std::size_t, std::size_t> index;
  for (std::size_t i = 0; i < n; ++i) index.emplace(i, i);
  return index.bucket_count();
}

struct Search {
  std::uint64_t state;
  std::uint64_t buckets;
  std::size_t want;
};

// Every name whose first free byte is one of alphabet[first, last), until `want` are found.
std::vector<std::string> search(const Search& s, int first, int last) {
  std::vector<std::string> found;
  int digit[kTail] = {};
  for (int lead = first; lead < last && found.size() < s.want; ++lead) {
    std::fill(digit, digit + kTail, 0);
    digit[0] = lead;
    // Byte i of the tail lands in bits 8i..8i+7.
    std::uint64_t tail = 0;
    for (int i = 0; i < kTail; ++i) {
      tail |= std::uint64_t{static_cast<unsigned char>(kAlphabet[digit[i]])} << (8 * i);
    }
    for (;;) {
      std::uint64_t h = (s.state ^ tail) * kMul;
      h = shift_mix(shift_mix(h) * kMul);
      if (h % s.buckets == 0) {
        std::string name(kPrefix);
        for (int i = 0; i < kTail; ++i) name += kAlphabet[digit[i]];
        found.push_back(name);
        if (found.size() == s.want) break;
      }
      // Odometer over bytes 1..6; byte 0 stays this thread's lead letter.
      int i = 1;
      for (; i < kTail; ++i) {
        tail &= ~(std::uint64_t{0xff} << (8 * i));
        if (++digit[i] < kLetters) {
          tail |= std::uint64_t{static_cast<unsigned char>(kAlphabet[digit[i]])} << (8 * i);
          break;
        }
        digit[i] = 0;
        tail |= std::uint64_t{static_cast<unsigned char>(kAlphabet[0])} << (8 * i);
      }
      if (i == kTail) break;
    }
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s COUNT [THREADS]\n", argv[0]);
    return 2;
  }
  const std::size_t want = std::strtoull(argv[1], nullptr, 10);
  const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  // Each thread finds its share; one lead letter alone holds far more than any share.
  const Search s{prefix_state(), final_buckets(want), (want + threads - 1) / threads};
  std::vector<std::vector<std::string>> parts(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back(
        [&, t] { parts[t] = search(s, t * kLetters / threads, (t + 1) * kLetters / threads); });
  }
  for (auto& w : workers) w.join();
  std::size_t printed = 0;
  const std::size_t bucket = std::hash<std::string_view>{}(parts[0].at(0)) % s.buckets;
  for (const auto& part : parts) {
    for (const auto& name : part) {
      if (printed == want) break;
      if (std::hash<std::string_view>{}(name) % s.buckets != bucket) {
        std::fprintf(stderr, "this standard library hashes differently\n");
        return 1;
      }
      std::printf("%s\n", name.c_str());
      ++printed;
    }
  }
  if (printed < want) {
    std::fprintf(stderr, "found only %zu names\n", printed);
    return 1;
  }
  return 0;
}
