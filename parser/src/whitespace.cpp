// The whitespace classes. Each pass tries its comment rules before it looks at the byte; where no
// "/" stands, neither can match, and the attempt is left out (see cannot_begin).
#include "grammar.h"

// The rule bodies are laid out like their definition lines, which clang-format would break into
// one call per line.
// clang-format off
namespace quellmoor::parser {

namespace {

// Where ws may begin: a blank or the "/" of a comment.
bool may_begin_ws(unsigned char c) { return is_blank(c) || c == '/'; }
// Where lws may begin.
bool may_begin_lws(unsigned char c) { return is_line_blank(c) || c == '/'; }
// Where "annotation_block? ws" followed by a keyword that begins with `first` may begin.
bool may_begin_declaration(unsigned char c, char first) {
  return c == '<' || may_begin_ws(c) || c == static_cast<unsigned char>(first);
}

// The application of a comment rule, kept out of line: inlined, it made the test in front of it a
// call whose entry and exit cost more than the test.
[[gnu::noinline]] bool apply_comment(Rule rule, NodeIndex node, Context& ctx, const Source& src,
                                     Offset& pos) {
  Match m = apply_grammar_rule(rule, ctx, node, src, pos);
  if (m.ok) pos = m.end;
  return m.ok;
}

// One pass of a comment rule: where it applies, the position after it. Nearly every pass stands
// at a blank, where no comment begins: cannot_begin's first case, tested before any call.
[[gnu::always_inline]] inline bool skip_comment(Rule rule, NodeIndex node, Context& ctx,
                                                const Source& src, Offset& pos) {
  if ((pos >= src.length || src.at(pos) != '/') && ctx.depth < kMaxDepth) return false;
  return apply_comment(rule, node, ctx, src, pos);
}

template <bool (*is_class_blank)(unsigned char)>
Offset skip_with_comments(NodeIndex node, Context& ctx, const Source& src, Offset pos) {
  for (;;) {
    if (skip_comment(Rule::multiline_comment, node, ctx, src, pos)) continue;
    if (skip_comment(Rule::comment, node, ctx, src, pos)) continue;
    if (pos < src.length && is_class_blank(src.at(pos))) {
      ++pos;
      continue;
    }
    return pos;
  }
}

// float <- sign lws digits fraction exponent?, where fraction <- "." digits: most numbers are
// integers, which a float attempt would scan for nothing. Where a comment may follow the sign, the
// float may still begin.
bool cannot_begin_float(const Source& src, Offset pos) {
  Offset at = src.match_one(pos, [](unsigned char c) { return c == '+' || c == '-'; }).end;
  at = src.match_many(at, is_line_blank).end;
  if (at < src.length && src.at(at) == '/') return false;
  Match digits = src.match_many(at, is_digit);
  if (!digits.ok) return true;
  return !src.match_byte(digits.end, '.').ok || !src.match_one(digits.end + 1, is_digit).ok;
}

}  // namespace

bool cannot_begin(Rule rule, const Source& src, Offset pos) {
  if (pos >= src.length) {
    return rule != Rule::Grammar && rule != Rule::sign && rule != Rule::annotation_content;
  }
  const unsigned char c = src.at(pos);
  switch (rule) {
    case Rule::comment:  // "//"
      return c != '/' || !src.match_byte(pos + 1, '/').ok;
    case Rule::multiline_comment:  // "/*"
      return c != '/' || !src.match_byte(pos + 1, '*').ok;
    case Rule::annotation_block:
      return c != '<';
    case Rule::array:  // lws "["
      return !may_begin_lws(c) && c != '[';
    case Rule::exponent:  // lws ("E" / "e")
      return !may_begin_lws(c) && c != 'E' && c != 'e';
    case Rule::hex:
      return !src.match_text(pos, "0x").ok;
    case Rule::binary:
      return !src.match_text(pos, "0b").ok;
    case Rule::float_:
      return cannot_begin_float(src, pos);
    case Rule::fraction:
      return c != '.';
    case Rule::type_ref:
      return !is_name_start(c);
    case Rule::method:
      return !may_begin_declaration(c, 'm');
    case Rule::typedef_:
      return !may_begin_declaration(c, 't');
    case Rule::structure:
      return !may_begin_declaration(c, 's');
    case Rule::attribute:
      return !may_begin_declaration(c, 'a');
    case Rule::enumeration:
      return !may_begin_declaration(c, 'e');
    case Rule::variable_declaration:  // annotation_block? ws type_ref
    case Rule::enum_value:            // annotation_block? ws variable_name
      return c != '<' && !may_begin_ws(c) && !is_name_start(c);
    default:
      return false;
  }
}

bool matches_empty(Rule rule, const Source& src, Offset pos) {
  if (rule == Rule::sign) return pos >= src.length || (src.at(pos) != '+' && src.at(pos) != '-');
  if (rule == Rule::annotation_content) {
    return pos >= src.length || src.at(pos) == '@' || src.match_text(pos, "**>").ok;
  }
  return false;
}

Offset skip_whitespace(NodeIndex node, Context& ctx, const Source& src, Offset pos) {
  return skip_with_comments<is_blank>(node, ctx, src, pos);
}

Offset skip_line_whitespace(NodeIndex node, Context& ctx, const Source& src, Offset pos) {
  return skip_with_comments<is_line_blank>(node, ctx, src, pos);
}

Offset skip_tail(NodeIndex node, Context& ctx, const Source& src, Offset pos) {
  for (;;) {
    if (skip_comment(Rule::comment, node, ctx, src, pos)) continue;
    if (pos < src.length && is_line_blank(src.at(pos))) {
      ++pos;
      continue;
    }
    return pos;
  }
}

Match match_spaces(const Source& src, Offset pos) { return src.match_many(pos, is_space_or_tab); }

Offset skip_newlines(const Source& src, Offset pos) { return src.match_many(pos, is_blank).end; }

}  // namespace quellmoor::parser
// clang-format on
