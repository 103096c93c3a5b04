// The Franca IDL grammar: one body per rule, the whitespace classes, and the sequence builder the
// bodies are written with.
//
// A body reads like its definition line, which opens it as a comment:
//
//   // major <- "major" sp+ digits tail
//   Match major(NodeIndex self, Context& ctx, const Source& src, Offset start) {
//     return Seq(self, ctx, src, start).text("major").sp().apply(Rule::digits).tail().done();
//   }
//
// Every rule named in a definition is applied through apply_grammar_rule (below) under the body's
// own node; the builder never touches the tree itself.
#pragma once

#include <initializer_list>
#include <string_view>

#include "engine.h"
#include "quellmoor/parser/rule.h"
#include "source.h"

namespace quellmoor::parser {

// Token rules.
Match comment(NodeIndex self, Context& ctx, const Source& src, Offset start);
Match multiline_comment(NodeIndex self, Context& ctx, const Source& src, Offset start);
Match digits(NodeIndex self, Context& ctx, const Source& src, Offset start);
Match sign(NodeIndex self, Context& ctx, const Source& src, Offset start);
Match integer(NodeIndex self, Context& ctx, const Source& src, Offset start);
Match float_(NodeIndex self, Context& ctx, const Source& src, Offset start);
Match fraction(NodeIndex self, Context& ctx, const Source& src, Offset start);
Match exponent(NodeIndex self, Context& ctx, const Source& src, Offset start);
Match hex(NodeIndex self, Context& ctx, const Source& src, Offset start);
Match binary(NodeIndex self, Context& ctx, const Source& src, Offset start);
Match number(NodeIndex self, Context& ctx, const Source& src, Offset start);
Match type_dec(NodeIndex self, Context& ctx, const Source& src, Offset start);
Match variable_name(NodeIndex self, Context& ctx, const Source& src, Offset start);
Match type_ref(NodeIndex self, Context& ctx, const Source& src, Offset start);
Match array(NodeIndex self, Context& ctx, const Source& src, Offset start);
Match wildcard(NodeIndex self, Context& ctx, const Source& src, Offset start);
Match file_path(NodeIndex self, Context& ctx, const Source& src, Offset start);
Match open_bracket(NodeIndex self, Context& ctx, const Source& src, Offset start);
Match close_bracket(NodeIndex self, Context& ctx, const Source& src, Offset start);

// Declaration rules.
Match grammar(NodeIndex self, Context& ctx, const Source& src, Offset start);
Match package(NodeIndex self, Context& ctx, const Source& src, Offset start);
Match import_model(NodeIndex self, Context& ctx, const Source& src, Offset start);
Match import_namespace(NodeIndex self, Context& ctx, const Source& src, Offset start);
Match interface(NodeIndex self, Context& ctx, const Source& src, Offset start);
Match type_collection(NodeIndex self, Context& ctx, const Source& src, Offset start);
Match version(NodeIndex self, Context& ctx, const Source& src, Offset start);
Match major(NodeIndex self, Context& ctx, const Source& src, Offset start);
Match minor(NodeIndex self, Context& ctx, const Source& src, Offset start);
Match method(NodeIndex self, Context& ctx, const Source& src, Offset start);
Match input_params(NodeIndex self, Context& ctx, const Source& src, Offset start);
Match output_params(NodeIndex self, Context& ctx, const Source& src, Offset start);
Match attribute(NodeIndex self, Context& ctx, const Source& src, Offset start);
Match typedef_(NodeIndex self, Context& ctx, const Source& src, Offset start);
Match structure(NodeIndex self, Context& ctx, const Source& src, Offset start);
Match enumeration(NodeIndex self, Context& ctx, const Source& src, Offset start);
Match enum_value(NodeIndex self, Context& ctx, const Source& src, Offset start);
Match variable_declaration(NodeIndex self, Context& ctx, const Source& src, Offset start);
Match annotation_block(NodeIndex self, Context& ctx, const Source& src, Offset start);
Match annotation(NodeIndex self, Context& ctx, const Source& src, Offset start);
Match annotation_name(NodeIndex self, Context& ctx, const Source& src, Offset start);
Match annotation_content(NodeIndex self, Context& ctx, const Source& src, Offset start);

// One element of the repetition in annotation_block; not a rule, it makes no node of its own.
Match annotation_block_item(NodeIndex self, Context& ctx, const Source& src, Offset start);

// The body of every rule, indexed by the rule's value.
inline constexpr Body kBodies[kRuleCount] = {
    grammar,
    annotation,
    annotation_block,
    annotation_content,
    annotation_name,
    array,
    attribute,
    binary,
    close_bracket,
    comment,
    digits,
    enum_value,
    enumeration,
    exponent,
    file_path,
    float_,
    fraction,
    hex,
    import_model,
    import_namespace,
    input_params,
    integer,
    interface,
    major,
    method,
    minor,
    multiline_comment,
    number,
    open_bracket,
    output_params,
    package,
    sign,
    structure,
    type_collection,
    type_dec,
    type_ref,
    typedef_,
    variable_declaration,
    variable_name,
    version,
    wildcard,
};

constexpr Body body_of(Rule rule) {
  return kBodies[static_cast<std::size_t>(rule)];
}

// The whitespace classes. The comment rules they pass over become children of node.
// ws: (multiline_comment / comment / [ \t\r\n])*
Offset skip_whitespace(NodeIndex node, Context& ctx, const Source& src, Offset pos);
// lws: (multiline_comment / comment / [ \t\r])*
Offset skip_line_whitespace(NodeIndex node, Context& ctx, const Source& src, Offset pos);
// tail: (comment / [ \t\r])*
Offset skip_tail(NodeIndex node, Context& ctx, const Source& src, Offset pos);
// sp+: [ \t]+
Match match_spaces(const Source& src, Offset pos);
// nl*: [ \t\r\n]*
Offset skip_newlines(const Source& src, Offset pos);

// Whether the byte at pos rules out a match of rule. Only rules that cannot match the empty text
// and that the grammar tries at many places where they fail are judged; any other rule may begin
// anywhere. An application ruled out here could only leave a failed node, which cleaning drops
// with its subtree, so none is made and nothing is remembered: the cleaned tree is the same.
bool cannot_begin(Rule rule, const Source& src, Offset pos);

// Whether rule, applied at pos, is sure to succeed without consuming anything: sign where no sign
// stands, annotation_content right before "@", "**>" or the end. Such an application has no
// children and leaves only an empty node, which cleaning drops, so none is made and nothing is
// remembered: the cleaned tree is the same. A chain of exponents makes one empty sign per "e".
bool matches_empty(Rule rule, const Source& src, Offset pos);

// Whether the grammar keeps the outcome of rule in the memo: four rules. Three are asked for again
// at one position: the comment rules, by every pass of a whitespace class (and one class often
// stops where the next begins), and annotation_block, by every alternative of a choice of
// declarations, each of which begins with one. The fourth, Grammar, is applied once, at the start
// of the text, by parse() through apply_rule, which remembers it; it is listed so that this names
// every rule the memo holds. Any other rule is applied at a position by one application of its
// caller only: the alternatives of a choice are distinct rules, a repetition
// moves on after each match, and the one rule that nests without bound, integer through exponent,
// is applied once per level. Remembering them would cost a slot each and save nothing. Where a text
// makes the grammar apply one twice at a position all the same (sign and digits, when integer
// follows a float that failed), the body runs again and makes a node of its own with an equal
// subtree, which cleaning copies as it copies a remembered node under each of its parents.
inline constexpr bool remembered(Rule rule) {
  return rule == Rule::comment || rule == Rule::multiline_comment ||
         rule == Rule::annotation_block || rule == Rule::Grammar;
}

// How the grammar applies a rule with its own body. At the depth bound the application always
// runs, since there it refuses the text.
inline Match apply_grammar_rule(Rule rule, Context& ctx, NodeIndex self, const Source& src,
                                Offset pos) {
  if (ctx.depth < kMaxDepth) {
    if (cannot_begin(rule, src, pos)) return {false, pos};
    if (matches_empty(rule, src, pos)) return {true, pos};
  }
  if (!remembered(rule)) return apply_unremembered_rule(rule, ctx, self, src, pos, body_of(rule));
  return apply_rule(rule, ctx, self, src, pos, body_of(rule));
}

// A sequence being matched under one node: each step starts where the last one ended. After a
// failed step the rest are skipped, and done() reports the failure with the start position.
class Seq {
 public:
  Seq(NodeIndex self, Context& ctx, const Source& src, Offset start)
      : self_(self), ctx_(ctx), src_(src), start_(start), at_(start) {}

  // A rule application.
  Seq& apply(Rule rule) {
    if (ok_) step(apply_grammar_rule(rule, ctx_, self_, src_, at_));
    return *this;
  }
  // rule?
  Seq& optional(Rule rule) {
    if (ok_) at_ = apply_grammar_rule(rule, ctx_, self_, src_, at_).end;
    return *this;
  }
  // (a / b / ...): the first alternative that matches.
  Seq& first(std::initializer_list<Rule> alternatives) {
    if (!ok_) return *this;
    for (Rule rule : alternatives) {
      Match m = apply_grammar_rule(rule, ctx_, self_, src_, at_);
      if (m.ok) {
        at_ = m.end;
        return *this;
      }
    }
    ok_ = false;
    return *this;
  }
  // "text"
  Seq& text(std::string_view bytes) {
    if (ok_) step(src_.match_text(at_, bytes));
    return *this;
  }
  // "text"?
  Seq& optional_text(std::string_view bytes) {
    if (ok_) at_ = src_.match_text(at_, bytes).end;
    return *this;
  }
  // [set]: one byte that is any of bytes.
  Seq& one_of(std::string_view bytes) {
    if (ok_) {
      step(src_.match_one(at_, [bytes](unsigned char c) {
        return bytes.find(static_cast<char>(c)) != std::string_view::npos;
      }));
    }
    return *this;
  }
  // [set]+ for a byte class.
  template <class Set>
  Seq& many(Set in_set) {
    if (ok_) step(src_.match_many(at_, in_set));
    return *this;
  }
  Seq& identifier() {
    if (ok_) step(src_.match_identifier(at_));
    return *this;
  }
  Seq& ws() {
    if (ok_) at_ = skip_whitespace(self_, ctx_, src_, at_);
    return *this;
  }
  Seq& lws() {
    if (ok_) at_ = skip_line_whitespace(self_, ctx_, src_, at_);
    return *this;
  }
  Seq& tail() {
    if (ok_) at_ = skip_tail(self_, ctx_, src_, at_);
    return *this;
  }
  Seq& sp() {
    if (ok_) step(match_spaces(src_, at_));
    return *this;
  }
  Seq& nl() {
    if (ok_) at_ = skip_newlines(src_, at_);
    return *this;
  }
  // (group)? where group(Seq&) matches the grouped elements on a sequence of its own; a group that
  // fails consumes nothing.
  template <class Group>
  Seq& optional_group(Group group) {
    if (ok_) at_ = run(group).end;
    return *this;
  }
  // (group)*: as many times as the group matches; it never gives anything back.
  template <class Group>
  Seq& star(Group group) {
    if (ok_) repeat(group);
    return *this;
  }
  // item+ for an element that is a routine of its own (same shape as a body).
  Seq& plus(Body item) {
    if (!ok_) return *this;
    auto once = [item](Seq& g) { g.step(item(g.self_, g.ctx_, g.src_, g.at_)); };
    step(run(once));
    if (ok_) repeat(once);
    return *this;
  }

  Match done() const { return ok_ ? Match{true, at_} : Match{false, start_}; }

 private:
  void step(Match m) {
    ok_ = m.ok;
    at_ = m.end;
  }
  template <class Group>
  Match run(Group& group) {
    Seq g(self_, ctx_, src_, at_);
    group(g);
    return g.done();
  }
  template <class Group>
  void repeat(Group& group) {
    // A group that matched nothing would match nothing forever; no group of the grammar can.
    for (Match m = run(group); m.ok && m.end != at_; m = run(group)) at_ = m.end;
  }

  NodeIndex self_;
  Context& ctx_;
  const Source& src_;
  Offset start_;
  Offset at_;
  bool ok_ = true;
};

}  // namespace quellmoor::parser
