#include "quellmoor/parser/parse.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "engine.h"
#include "grammar.h"
#include "quellmoor/parser/fault.h"
#include "source.h"

namespace quellmoor::parser {

namespace {

// "Failed with : (ok, end)\n" in one write(2) to file descriptor 1, past any buffering of the
// process's standard output (a Python program that replaces sys.stdout does not capture it), so
// lines from different threads never interleave. A failure to write is ignored: the absent tree is
// the outcome that matters to the caller. Nothing is allocated, so the line is written even when
// memory has run out.
void write_failure_line(Match m) noexcept {
  // The lead, "false, ", ten digits at most and ")\n".
  char line[40];
  constexpr std::string_view lead = "Failed with : (";
  char* at = std::copy(lead.begin(), lead.end(), line);
  const std::string_view ok = m.ok ? "true, " : "false, ";
  at = std::copy(ok.begin(), ok.end(), at);
  at = std::to_chars(at, line + sizeof line - 2, m.end).ptr;
  *at++ = ')';
  *at++ = '\n';
  const char* rest = line;
  while (rest < at) {
    ssize_t written = ::write(1, rest, static_cast<std::size_t>(at - rest));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    rest += written;
  }
}

bool on_char_boundary(std::string_view text, Offset at) {
  return at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// Cleaning holds the raw tree and its copy at once. Realistic text makes a raw tree of about three
// bytes per input byte and keeps a fraction of it, so both together stay small; text dense in
// short tokens makes several times that, and is cleaned at the cost of a second walk while the raw
// tree gives its memory back.
bool dense(const Publisher& raw, Offset length) {
  constexpr std::uint64_t kDenseBytesPerByte = 8;
  std::uint64_t bytes = std::uint64_t{raw.node_count()} * sizeof(Node) +
                        std::uint64_t{raw.link_count()} * sizeof(ChildLink);
  return bytes > kDenseBytesPerByte * length;
}

}  // namespace

std::optional<Publisher> parse(std::string_view text) {
  return parse_within(text, kMaxNodes, stack_room());
}

std::optional<Publisher> parse(std::string_view text, StackRoom room) {
  return parse_within(text, kMaxNodes, room);
}

std::optional<Publisher> parse_within(std::string_view text, std::uint32_t max_nodes,
                                      StackRoom room) {
  // Offsets are 32 bits; a longer text could not be addressed.
  if (text.size() >= kRefusedLength) {
    report_refused_length();
    return std::nullopt;
  }
  // The caller's text stays unchanged for the whole call and no reference to it outlives the
  // call, so the rules read it in place rather than from a copy.
  Source src(text);

  // Without room for what follows the parse, the text is refused as one nested too deep, before
  // anything is allocated.
  if (!room.enough) {
    write_failure_line({false, 0});
    return std::nullopt;
  }
  std::optional<Publisher> cleaned;
  {
    Context ctx(src.length, max_nodes);
    ctx.stack_floor = room.floor;
    Match m = apply_rule(Rule::Grammar, ctx, 0, src, 0, grammar);
    // A text nested beyond the bound, or whose tree 32-bit indices cannot address, is refused as a
    // whole, whatever the grammar made of it.
    if (ctx.refused) m = {false, 0};
    if (!m.ok || m.end != src.length) {
      write_failure_line(m);
      return std::nullopt;
    }
    ctx.memo.release();
    cleaned = dense(ctx.tree, src.length) ? Publisher::clean_releasing(ctx.tree, max_nodes)
                                          : Publisher::clean(ctx.tree, max_nodes);
  }
  // Refused, like a text too long for 32-bit offsets, once the raw tree is gone.
  if (!cleaned) report_refused_length();
  return cleaned;
}

void report_refused_length() noexcept {
  write_failure_line({false, 0});
}

StackRoom stack_room() noexcept {
  const std::uintptr_t floor = stack_floor();
  return {floor, leaves_following_room(floor)};
}

std::string_view get_string_view(Offset start, Offset end, std::string_view text) {
  if (start > end || end > text.size() || !on_char_boundary(text, start) ||
      !on_char_boundary(text, end)) {
    internal_fault("get_string outside the text or off a character boundary");
  }
  return text.substr(start, end - start);
}

}  // namespace quellmoor::parser
