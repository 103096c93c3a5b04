#include "quellmoor/collect/utf8.h"

namespace quellmoor::collect::utf8 {

namespace {

inline bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// How many bytes of the sequence starting at `at` are a valid prefix of a well-formed character,
// and whether the whole character is complete. Follows the well-formed byte sequence table:
// the second byte's range depends on the lead byte (no overlongs, no surrogates, <= U+10FFFF).
unsigned valid_prefix(std::string_view bytes, std::size_t at, bool& complete, char32_t& scalar) {
  complete = false;
  const auto b0 = static_cast<unsigned char>(bytes[at]);
  if (b0 < 0x80) {
    complete = true;
    scalar = b0;
    return 1;
  }
  unsigned length;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  char32_t value = b0 & (0xFF >> (length + 1));
  unsigned got = 1;
  for (; got < length; ++got) {
    if (at + got >= bytes.size()) return got;
    const auto b = static_cast<unsigned char>(bytes[at + got]);
    if (got == 1 ? (b < lo || b > hi) : !is_continuation(b)) return got;
    value = (value << 6) | (b & 0x3F);
  }
  complete = true;
  scalar = value;
  return length;
}

}  // namespace

unsigned decode(std::string_view bytes, std::size_t at, char32_t& scalar) noexcept {
  if (at >= bytes.size()) return 0;
  bool complete;
  unsigned n = valid_prefix(bytes, at, complete, scalar);
  return complete ? n : 0;
}

bool is_valid(std::string_view bytes) noexcept {
  std::size_t at = 0;
  while (at < bytes.size()) {
    // ASCII runs are the common case.
    if (static_cast<unsigned char>(bytes[at]) < 0x80) {
      ++at;
      continue;
    }
    char32_t scalar;
    unsigned n = decode(bytes, at, scalar);
    if (n == 0) return false;
    at += n;
  }
  return true;
}

std::string to_valid_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    bool complete;
    char32_t scalar;
    unsigned n = valid_prefix(bytes, at, complete, scalar);
    if (complete) {
      out.append(bytes.substr(at, n));
      at += n;
    } else {
      out += "\xEF\xBF\xBD";
      at += n == 0 ? 1 : n;  // a maximal subpart, or a lone bad byte
    }
  }
  return out;
}

}  // namespace quellmoor::collect::utf8
