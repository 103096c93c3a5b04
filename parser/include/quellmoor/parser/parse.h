// Parsing one Franca IDL text.
//
//   std::optional<Publisher> tree = parse(text);
//   if (!tree) { /* "Failed with : (ok, end)" has been written to file descriptor 1 */ }
//   std::string_view name = get_string_view(node.start, node.end, text);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quellmoor/parser/publisher.h"

namespace quellmoor::parser {

// Parses a whole text. Present: the cleaned tree, whose node 0 is the root and whose only child is
// the Grammar application spanning the whole text. Absent: the text does not parse (or nests
// deeper than the depth bound, or is 2^32 bytes or longer); the failure line has been written.
std::optional<Publisher> parse(std::string_view text);

// Offsets are 32 bits: parse refuses a text of this many bytes or more, whatever it holds.
inline constexpr std::uint64_t kRefusedLength = std::uint64_t{1} << 32;

// Writes the failure line parse writes for a text it refuses for its length, for a caller that
// refuses such a text before it has all of it.
void report_refused_length() noexcept;

// The stack a load may use on the calling thread, learnt where the load begins: how low a parse may
// reach, and whether there is room for a parse and what follows it. A caller that does more before
// the parse (reads a file) learns it first, so that a call with too little stack is refused, with
// report_refused_length, before anything runs off it, and hands it to the parse.
struct StackRoom {
  std::uintptr_t floor = 0;  // the lowest address a parse may reach; 0: no bound but the depth
  bool enough = true;
};
StackRoom stack_room() noexcept;

// parse with the room the caller learnt.
std::optional<Publisher> parse(std::string_view text, StackRoom room);

// Bytes start..end of the parsed text, without a copy: they live as long as `text`. Precondition:
// start <= end <= length, both on character boundaries; outside it, an internal fault.
std::string_view get_string_view(Offset start, Offset end, std::string_view text);

}  // namespace quellmoor::parser
