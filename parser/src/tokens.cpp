// The token rules: comments, numbers, names, type references, brackets, the wildcard and the
// quoted file path.
#include "grammar.h"

// The rule bodies are laid out like their definition lines, which clang-format would break into
// one call per line.
// clang-format off
namespace quellmoor::parser {

namespace {

// The position just past the first occurrence of bytes at or after from, if any.
Match past_next(const Source& src, Offset from, std::string_view bytes) {
  std::size_t found = src.bytes.find(bytes, from);
  if (found == std::string_view::npos) return {false, from};
  return {true, static_cast<Offset>(found + bytes.size())};
}

}  // namespace

// comment <- "//", then every byte up to, not including, the next LF, or up to the end
Match comment(NodeIndex, Context&, const Source& src, Offset start) {
  Match open = src.match_text(start, "//");
  if (!open.ok) return open;
  Match lf = past_next(src, open.end, "\n");
  return {true, lf.ok ? lf.end - 1 : src.length};
}

// multiline_comment <- "/*", then every byte up to and including the first "*/" after it
Match multiline_comment(NodeIndex, Context&, const Source& src, Offset start) {
  Match open = src.match_text(start, "/*");
  if (!open.ok) return open;
  Match close = past_next(src, open.end, "*/");
  return close.ok ? close : Match{false, start};
}

// digits <- [0-9]+
Match digits(NodeIndex self, Context& ctx, const Source& src, Offset start) {
  return Seq(self, ctx, src, start).many(is_digit).done();
}

// sign <- ("+" / "-")?
Match sign(NodeIndex, Context&, const Source& src, Offset start) {
  Match plus = src.match_byte(start, '+');
  return plus.ok ? plus : Match{true, src.match_byte(start, '-').end};
}

// integer <- sign lws digits exponent?
Match integer(NodeIndex self, Context& ctx, const Source& src, Offset start) {
  return Seq(self, ctx, src, start)
      .apply(Rule::sign).lws().apply(Rule::digits).optional(Rule::exponent)
      .done();
}

// float <- sign lws digits fraction exponent?
Match float_(NodeIndex self, Context& ctx, const Source& src, Offset start) {
  return Seq(self, ctx, src, start)
      .apply(Rule::sign).lws().apply(Rule::digits).apply(Rule::fraction).optional(Rule::exponent)
      .done();
}

// fraction <- "." digits
Match fraction(NodeIndex self, Context& ctx, const Source& src, Offset start) {
  return Seq(self, ctx, src, start).text(".").apply(Rule::digits).done();
}

// exponent <- lws ("E" / "e") lws integer
Match exponent(NodeIndex self, Context& ctx, const Source& src, Offset start) {
  return Seq(self, ctx, src, start).lws().one_of("Ee").lws().apply(Rule::integer).done();
}

// hex <- "0x" [0-9A-Fa-f]+
Match hex(NodeIndex self, Context& ctx, const Source& src, Offset start) {
  return Seq(self, ctx, src, start).text("0x").many(is_hex_digit).done();
}

// binary <- "0b" [01]+
Match binary(NodeIndex self, Context& ctx, const Source& src, Offset start) {
  return Seq(self, ctx, src, start).text("0b").many(is_binary_digit).done();
}

// number <- hex / binary / float / integer
Match number(NodeIndex self, Context& ctx, const Source& src, Offset start) {
  return Seq(self, ctx, src, start)
      .first({Rule::hex, Rule::binary, Rule::float_, Rule::integer})
      .done();
}

// type_dec <- identifier
Match type_dec(NodeIndex, Context&, const Source& src, Offset start) {
  return src.match_identifier(start);
}

// variable_name <- identifier
Match variable_name(NodeIndex, Context&, const Source& src, Offset start) {
  return src.match_identifier(start);
}

// type_ref <- identifier ("." identifier)* array?
Match type_ref(NodeIndex self, Context& ctx, const Source& src, Offset start) {
  return Seq(self, ctx, src, start)
      .identifier().star([](Seq& part) { part.text(".").identifier(); }).optional(Rule::array)
      .done();
}

// array <- lws "[" lws "]"
Match array(NodeIndex self, Context& ctx, const Source& src, Offset start) {
  return Seq(self, ctx, src, start).lws().text("[").lws().text("]").done();
}

// wildcard <- ".*"
Match wildcard(NodeIndex, Context&, const Source& src, Offset start) {
  return src.match_text(start, ".*");
}

// file_path <- a double quote, then any bytes other than a double quote, then a double quote
Match file_path(NodeIndex, Context&, const Source& src, Offset start) {
  Match open = src.match_byte(start, '"');
  if (!open.ok) return open;
  Match close = past_next(src, open.end, "\"");
  return close.ok ? close : Match{false, start};
}

// open_bracket <- "{"
Match open_bracket(NodeIndex, Context&, const Source& src, Offset start) {
  return src.match_byte(start, '{');
}

// close_bracket <- "}"
Match close_bracket(NodeIndex, Context&, const Source& src, Offset start) {
  return src.match_byte(start, '}');
}

}  // namespace quellmoor::parser
// clang-format on
