// UTF-8 helpers shared by the pretty text, the OS messages and the Python module.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quellmoor::collect::utf8 {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool is_valid(std::string_view bytes) noexcept;

// The bytes with each maximal ill-formed subsequence replaced by U+FFFD (the Unicode "substitution
// of maximal subparts" practice).
std::string to_valid_lossy(std::string_view bytes);

// Decodes one well-formed character at `at`. Returns its byte length (1 to 4) and stores the scalar
// value, or returns 0 when the bytes at `at` do not start a well-formed character.
unsigned decode(std::string_view bytes, std::size_t at, char32_t& scalar) noexcept;

}  // namespace quellmoor::collect::utf8
