// The whitespace classes. Each pass tries its comment rules before it looks at the byte, so every
// position a class passes over carries those applications, failed ones included.
#include "grammar.h"

namespace quellmoor::parser {

namespace {

// What either comment body does where no "/" opens a comment: it fails and applies nothing.
Match no_comment(NodeIndex, Context&, const Source&, Offset start) { return {false, start}; }

// One pass of a comment rule: where it applies, the position after it. Nearly every blank
// position fails both comment rules; there the application is recorded as ever, only without a
// call into the body.
bool skip_comment(Rule rule, NodeIndex node, Context& ctx, const Source& src, Offset& pos) {
  Match m = src.match_byte(pos, '/').ok ? apply_rule(rule, ctx, node, src, pos, body_of(rule))
                                        : apply_rule(rule, ctx, node, src, pos, no_comment);
  if (m.ok) pos = m.end;
  return m.ok;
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

}  // namespace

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
