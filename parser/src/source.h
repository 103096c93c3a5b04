// The read-only input of one parse and the byte tests of the grammar.
//
// Every test compares the position with `length` before it reads a byte, so no rule reads past the
// text. A test returns (true, end) when it matched and (false, position) when it did not:
//
//   Match m = src.match_text(at, "interface");
//   if (m.ok) at = m.end;
#pragma once

#include <cstdint>
#include <string_view>

#include "quellmoor/parser/publisher.h"

namespace quellmoor::parser {

// The outcome of a rule body or a byte test: on failure end is the position it was given.
struct Match {
  bool ok;
  Offset end;
};

struct Source {
  std::string_view bytes;
  Offset length;

  explicit Source(std::string_view text) : bytes(text), length(static_cast<Offset>(text.size())) {}

  // The byte at a position below length, as an unsigned value.
  unsigned char at(Offset pos) const { return static_cast<unsigned char>(bytes[pos]); }

  Match match_byte(Offset pos, char byte) const {
    if (pos < length && bytes[pos] == byte) return {true, pos + 1};
    return {false, pos};
  }

  // The bytes of text in order, with no test after the last one.
  Match match_text(Offset pos, std::string_view text) const {
    if (length - pos < text.size() || bytes.substr(pos, text.size()) != text) return {false, pos};
    return {true, pos + static_cast<Offset>(text.size())};
  }

  // One byte for which in_set holds.
  template <class Set>
  Match match_one(Offset pos, Set in_set) const {
    if (pos < length && in_set(at(pos))) return {true, pos + 1};
    return {false, pos};
  }

  // As many bytes for which in_set holds as there are, at least one.
  template <class Set>
  Match match_many(Offset pos, Set in_set) const {
    Offset end = pos;
    while (end < length && in_set(at(end))) ++end;
    return {end != pos, end};
  }

  // identifier: [_A-Za-z] [0-9_A-Za-z]*
  Match match_identifier(Offset pos) const;
};

constexpr bool is_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}
constexpr bool is_letter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_name_start(unsigned char c) {
  return c == '_' || is_letter(c);
}
constexpr bool is_name_byte(unsigned char c) {
  return is_name_start(c) || is_digit(c);
}
constexpr bool is_hex_digit(unsigned char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr bool is_binary_digit(unsigned char c) {
  return c == '0' || c == '1';
}
// Blanks of lws and tail: space, tab, CR.
constexpr bool is_line_blank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\r';
}
// Blanks of ws and nl*: the line blanks and LF.
constexpr bool is_blank(unsigned char c) {
  return is_line_blank(c) || c == '\n';
}
// Blanks of sp+: space and tab only.
constexpr bool is_space_or_tab(unsigned char c) {
  return c == ' ' || c == '\t';
}

}  // namespace quellmoor::parser
