// The token rules, the whitespace classes and identifier, each applied alone at position 0.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "grammar.h"
#include "quellmoor/parser/rule.h"
#include "testing.h"

namespace quellmoor::parser {
namespace {

using testing::print_children;
using testing::run_at_root;
using testing::run_rule;

// rule_name is pinned at fixed values 0, 33 and 40. The enumerators float_ and typedef_ carry an
// underscore because float and typedef are C++ keywords, but they print without it.
TEST(RuleNames, PrintedFormsFollowTheValues) {
  EXPECT_EQ(rule_name(static_cast<Rule>(0)), "Grammar");
  EXPECT_EQ(rule_name(static_cast<Rule>(33)), "type_collection");
  EXPECT_EQ(rule_name(static_cast<Rule>(40)), "wildcard");
  EXPECT_EQ(rule_name(Rule::float_), "float");
  EXPECT_EQ(rule_name(Rule::typedef_), "typedef");
  // Each name must sort strictly after the one before it by byte comparison. This also rules out
  // duplicates. "Grammar" can stand at 0 because an uppercase letter sorts before every lowercase
  // one.
  for (std::size_t i = 1; i < kRuleCount; ++i) {
    EXPECT_LT(kRuleNames[i - 1], kRuleNames[i]) << "names out of byte order at " << i;
  }
}

// One token rule applied alone at offset 0: the expected match flag, the end offset and the
// printed cleaned tree.
struct TokenCase {
  Rule rule;
  std::string_view text;
  bool ok;
  Offset end;
  // The cleaned tree under the root; empty where nothing survives.
  std::string_view tree;
};

// A failed match always expects end 0 and an empty tree. Rules that can match nothing also leave
// no node: sign on "x" gives ok with end 0. Spaces or a block comment may sit between sign and
// digits, as in "+ 7" ending at 3, but "1 .5" stops at 1. "0X1F" stops after "0" because only a
// lowercase x starts hex. A line comment on "// x\r\ny" ends at 5, taking the \r but not the \n.
const TokenCase kTokenCases[] = {
    // comment
    {Rule::comment, "// x\r\ny", true, 5, "(comment 0 5)"},
    {Rule::comment, "// a\nb", true, 4, "(comment 0 4)"},
    {Rule::comment, "//", true, 2, "(comment 0 2)"},
    {Rule::comment, "/ x", false, 0, ""},
    {Rule::comment, "/* x */", false, 0, ""},
    // multiline_comment
    {Rule::multiline_comment, "/* a */ b", true, 7, "(multiline_comment 0 7)"},
    {Rule::multiline_comment, "/* a", false, 0, ""},
    {Rule::multiline_comment, "/* a /* b */ c */", true, 12, "(multiline_comment 0 12)"},
    {Rule::multiline_comment, "/*/", false, 0, ""},
    {Rule::multiline_comment, "/**/", true, 4, "(multiline_comment 0 4)"},
    {Rule::multiline_comment, "/*\n*\n*/x", true, 7, "(multiline_comment 0 7)"},
    // digits and sign
    {Rule::digits, "123a", true, 3, "(digits 0 3)"},
    {Rule::digits, "abc", false, 0, ""},
    {Rule::digits, "-1", false, 0, ""},
    {Rule::sign, "x", true, 0, ""},
    {Rule::sign, "-1", true, 1, "(sign 0 1)"},
    {Rule::sign, "+", true, 1, "(sign 0 1)"},
    // number and its alternatives
    {Rule::number, "0x1F", true, 4, "(number 0 4 (hex 0 4))"},
    {Rule::number, "0b10", true, 4, "(number 0 4 (binary 0 4))"},
    {Rule::number, "1.5", true, 3,
     "(number 0 3 (float 0 3 (digits 0 1) (fraction 1 3 (digits 2 3))))"},
    {Rule::number, "-3", true, 2, "(number 0 2 (integer 0 2 (sign 0 1) (digits 1 2)))"},
    {Rule::number, "+ 7", true, 3, "(number 0 3 (integer 0 3 (sign 0 1) (digits 2 3)))"},
    {Rule::number, "2E3", true, 3,
     "(number 0 3 (integer 0 3 (digits 0 1) (exponent 1 3 (integer 2 3 (digits 2 3)))))"},
    {Rule::number, "1 e 5", true, 5,
     "(number 0 5 (integer 0 5 (digits 0 1) (exponent 1 5 (integer 4 5 (digits 4 5)))))"},
    {Rule::number, "1e2e3", true, 5,
     "(number 0 5 (integer 0 5 (digits 0 1) (exponent 1 5 (integer 2 5 (digits 2 3) "
     "(exponent 3 5 (integer 4 5 (digits 4 5)))))))"},
    {Rule::number, "1.5e-2", true, 6,
     "(number 0 6 (float 0 6 (digits 0 1) (fraction 1 3 (digits 2 3)) "
     "(exponent 3 6 (integer 4 6 (sign 4 5) (digits 5 6)))))"},
    {Rule::number, "-/* x */5", true, 9,
     "(number 0 9 (integer 0 9 (sign 0 1) (multiline_comment 1 8) (digits 8 9)))"},
    {Rule::number, "0X1F", true, 1, "(number 0 1 (integer 0 1 (digits 0 1)))"},
    {Rule::number, "0b12", true, 3, "(number 0 3 (binary 0 3))"},
    {Rule::number, "0x", true, 1, "(number 0 1 (integer 0 1 (digits 0 1)))"},
    {Rule::number, "1.", true, 1, "(number 0 1 (integer 0 1 (digits 0 1)))"},
    {Rule::number, "1 .5", true, 1, "(number 0 1 (integer 0 1 (digits 0 1)))"},
    {Rule::number, "3 /* c */ x", true, 1, "(number 0 1 (integer 0 1 (digits 0 1)))"},
    {Rule::number, ".5", false, 0, ""},
    {Rule::number, "abc", false, 0, ""},
    {Rule::number, "-", false, 0, ""},
    {Rule::integer, "12abc", true, 2, "(integer 0 2 (digits 0 2))"},
    {Rule::integer, "1e", true, 1, "(integer 0 1 (digits 0 1))"},
    {Rule::float_, "1.", false, 0, ""},
    {Rule::exponent, "e5", true, 2, "(exponent 0 2 (integer 1 2 (digits 1 2)))"},
    {Rule::hex, "0xg", false, 0, ""},
    {Rule::binary, "0b", false, 0, ""},
    // names
    {Rule::type_dec, "_9a", true, 3, "(type_dec 0 3)"},
    {Rule::variable_name, "9a", false, 0, ""},
    {Rule::variable_name, "ab\xC3\xA9", true, 2, "(variable_name 0 2)"},
    {Rule::variable_name, "struct", true, 6, "(variable_name 0 6)"},
    // type_ref and array
    {Rule::type_ref, "a.b.c.*", true, 5, "(type_ref 0 5)"},
    {Rule::type_ref, "a.b.", true, 3, "(type_ref 0 3)"},
    {Rule::type_ref, "a . b", true, 1, "(type_ref 0 1)"},
    {Rule::type_ref, "a.b[]", true, 5, "(type_ref 0 5 (array 3 5))"},
    {Rule::type_ref, "a.b [ ]", true, 7, "(type_ref 0 7 (array 3 7))"},
    {Rule::type_ref, "a\n[]", true, 1, "(type_ref 0 1)"},
    {Rule::type_ref, "UInt8 /* c */ [\r]", true, 17,
     "(type_ref 0 17 (array 5 17 (multiline_comment 6 13)))"},
    {Rule::type_ref, "UInt8 /* c */ x", true, 5, "(type_ref 0 5)"},
    {Rule::type_ref, ".a", false, 0, ""},
    {Rule::array, "[\n]", false, 0, ""},
    // wildcard, file_path, brackets
    {Rule::wildcard, ".*", true, 2, "(wildcard 0 2)"},
    {Rule::wildcard, ". *", false, 0, ""},
    {Rule::file_path, "\"x/y.fidl\" z", true, 10, "(file_path 0 10)"},
    {Rule::file_path, "\"a\\\"b", true, 4, "(file_path 0 4)"},
    {Rule::file_path, "\"a\nb\"", true, 5, "(file_path 0 5)"},
    {Rule::file_path, "\"x/y.fidl", false, 0, ""},
    {Rule::open_bracket, "{", true, 1, "(open_bracket 0 1)"},
    {Rule::close_bracket, "{", false, 0, ""},
    // annotation parts
    {Rule::annotation_name, "a_B1", true, 3, "(annotation_name 0 3)"},
    {Rule::annotation_name, "1a", false, 0, ""},
    {Rule::annotation_content, " a b @x", true, 5, "(annotation_content 0 5)"},
    {Rule::annotation_content, " a * b **>", true, 7, "(annotation_content 0 7)"},
    {Rule::annotation_content, " a\n b", true, 5, "(annotation_content 0 5)"},
    {Rule::annotation_content, "@", true, 0, ""},
};

// Checks one application against the expected flag, end and printed tree. Each message names the
// rule or class and quotes the text.
void expect_run(const testing::RuleRun& run, bool ok, Offset end, std::string_view tree,
                std::string_view what, std::string_view text) {
  // Compares the match flag separately from the end offset.
  EXPECT_EQ(run.match.ok, ok) << what << " at \"" << text << '"';
  EXPECT_EQ(run.match.end, end) << what << " at \"" << text << '"';
  // The tree is printed from the root's children, so a match that keeps no node compares equal to
  // "".
  EXPECT_EQ(print_children(run.tree, 0), tree) << what << " at \"" << text << '"';
}

// Applies each table rule through run_rule and labels failures with the rule's printed name.
TEST(TokenRules, MatchAndTree) {
  for (const TokenCase& c : kTokenCases) {
    expect_run(run_rule(c.rule, c.text), c.ok, c.end, c.tree, rule_name(c.rule), c.text);
  }
}

// The five whitespace forms under test, in the order of kClassNames.
enum class Class { ws, lws, tail, sp, nl };
// Indexed by the Class value, so it must list names in the same order as the enum.
constexpr std::string_view kClassNames[] = {"ws", "lws", "tail", "sp+", "nl*"};

// One whitespace form applied at offset 0, with the expected flag and end.
struct ClassCase {
  Class cls;
  std::string_view text;
  bool ok;
  Offset end;
  std::string_view comments;  // what the class applied and kept, under the root
};

const ClassCase kClassCases[] = {
    {Class::ws, "  // c\n/* d */\nx", true, 15, "(comment 2 6) (multiline_comment 7 14)"},
    {Class::lws, "  // c\n/* d */\nx", true, 6, "(comment 2 6)"},
    {Class::tail, "  // c\n/* d */\nx", true, 6, "(comment 2 6)"},
    {Class::tail, " /* d */", true, 1, ""},
    {Class::lws, "\r\t /**/x", true, 7, "(multiline_comment 3 7)"},
    {Class::ws, "/* open", true, 0, ""},
    {Class::ws, "", true, 0, ""},
    {Class::ws, "\r\n\t x", true, 4, ""},
    {Class::sp, "\t  x", true, 3, ""},
    {Class::sp, "\rx", false, 0, ""},
    {Class::sp, "\nx", false, 0, ""},
    {Class::sp, "// c", false, 0, ""},
    {Class::sp, "", false, 0, ""},
    {Class::nl, " \t\r\n// c", true, 4, ""},
    {Class::nl, "x", true, 0, ""},
};

// What the grammar leaves in the raw tree and the memo: applications that could only fail (a
// comment whose second byte does not fit) or only match nothing (a sign where none stands, an
// annotation's empty text) make no node, and numbers and names are not remembered. The cleaned
// tree is pinned beside it.
struct RawCase {
  // The rule applied alone at offset 0 of text.
  Rule rule;
  std::string_view text;
  std::string_view raw_rules;  // the rules of the raw nodes after the root, in creation order
  std::uint64_t remembered;    // memo entries
  std::string_view tree;
};

const RawCase kRawCases[] = {
    {Rule::number, "1e2e3", "number integer digits exponent integer digits exponent integer digits",
     0,
     "(number 0 5 (integer 0 5 (digits 0 1) (exponent 1 5 (integer 2 5 (digits 2 3) "
     "(exponent 3 5 (integer 4 5 (digits 4 5)))))))"},
    {Rule::number, "-1.5e+2",
     "number float sign digits fraction digits exponent integer sign "
     "digits",
     0,
     "(number 0 7 (float 0 7 (sign 0 1) (digits 1 2) (fraction 2 4 (digits 3 4)) "
     "(exponent 4 7 (integer 5 7 (sign 5 6) (digits 6 7)))))"},
    {Rule::number, "- 1.", "number integer sign digits", 0,
     "(number 0 3 (integer 0 3 (sign 0 1) (digits 2 3)))"},
    {Rule::number, "- 1.5", "number float sign digits fraction digits", 0,
     "(number 0 5 (float 0 5 (sign 0 1) (digits 2 3) (fraction 3 5 (digits 4 5))))"},
    // A float may still follow a comment after the sign; when it fails, integer matches sign and
    // digits again.
    {Rule::number, "-/**/1", "number float sign multiline_comment digits integer sign digits", 1,
     "(number 0 6 (integer 0 6 (sign 0 1) (multiline_comment 1 5) (digits 5 6)))"},
    {Rule::number, "0x1", "number hex", 0, "(number 0 3 (hex 0 3))"},
    {Rule::number, "0b1", "number binary", 0, "(number 0 3 (binary 0 3))"},
    {Rule::annotation, "@a:@", "annotation annotation_name", 0,
     "(annotation 0 3 (annotation_name 1 2))"},
    {Rule::annotation, "@a: x", "annotation annotation_name annotation_content", 0,
     "(annotation 0 5 (annotation_name 1 2) (annotation_content 3 5))"},
    {Rule::enum_value, "A //\nB", "enum_value variable_name comment", 1,
     "(enum_value 0 4 (variable_name 0 1) (comment 2 4))"},
    // The comment that failed is asked for again by the second lws, and found in the memo.
    {Rule::enum_value, "A /*x", "enum_value variable_name multiline_comment", 1,
     "(enum_value 0 2 (variable_name 0 1))"},
    {Rule::enum_value, "A / B", "enum_value variable_name", 0,
     "(enum_value 0 2 (variable_name 0 1))"},
};

// Applies the rule directly on a fresh Context, without parse. Then it reads the raw tree from
// node 1 onward, the memo size, and the tree that Publisher::clean builds from that raw tree.
TEST(GrammarApplication, LeavesOutWhatCleaningWouldDrop) {
  for (const RawCase& c : kRawCases) {
    Source src(c.text);
    // Each case needs its own Context so that nodes and memo entries from earlier cases are not
    // counted.
    Context ctx(src.length);
    apply_grammar_rule(c.rule, ctx, 0, src, 0);
    std::string raw_rules;
    // Index 0 is the root the rule was applied under, so listing starts at 1.
    for (NodeIndex i = 1; i < ctx.tree.node_count(); ++i) {
      if (!raw_rules.empty()) raw_rules += ' ';
      raw_rules += rule_name(ctx.tree.get_node(i).rule);
    }
    EXPECT_EQ(raw_rules, c.raw_rules) << c.text;
    EXPECT_EQ(ctx.memo.size(), c.remembered) << c.text;
    // Cleaning must still give the expected tree even where the raw tree holds nodes that are
    // later dropped.
    EXPECT_EQ(print_children(*Publisher::clean(ctx.tree), 0), c.tree) << c.text;
  }
}

// Each form runs under a fresh root via run_at_root. The forms that return only an end offset are
// wrapped as a successful Match. Only match_spaces can report failure.
TEST(WhitespaceClasses, StopWhereTheirBytesEnd) {
  for (const ClassCase& c : kClassCases) {
    testing::RuleRun run =
        run_at_root(c.text, [&c](NodeIndex root, Context& ctx, const Source& src) -> Match {
          switch (c.cls) {
            case Class::ws:
              return {true, skip_whitespace(root, ctx, src, 0)};
            case Class::lws:
              return {true, skip_line_whitespace(root, ctx, src, 0)};
            case Class::tail:
              return {true, skip_tail(root, ctx, src, 0)};
            case Class::sp:
              return match_spaces(src, 0);
            case Class::nl:
              return {true, skip_newlines(src, 0)};
          }
          // Never reached for the five enumerators. It gives the lambda a return value on every
          // path.
          return {false, 0};
        });
    // The label comes from kClassNames, so a reordered enum would mislabel the messages.
    expect_run(run, c.ok, c.end, c.comments, kClassNames[static_cast<int>(c.cls)], c.text);
  }
}

// match_identifier takes the longest run of letters, digits and underscores and needs a first byte
// that is not a digit. "a-b" ends at 1, and "Ab_0 x" ends at the space, at 4.
TEST(Identifier, LongestRunOfNameBytes) {
  struct Case {
    std::string_view text;
    bool ok;
    Offset end;
  };
  // The bytes written as escapes are not name bytes. A text starting with them fails, and after
  // "t" they end the match at 1. Empty text fails with end 0.
  const Case cases[] = {
      {"_9a", true, 3},        {"9a", false, 0},       {"a-b", true, 1}, {"Ab_0 x", true, 4},
      {"\xC3\xA9t", false, 0}, {"t\xC3\xA9", true, 1}, {"", false, 0},
  };
  for (const Case& c : cases) {
    Source src(c.text);
    Match m = src.match_identifier(0);
    EXPECT_EQ(m.ok, c.ok) << '"' << c.text << '"';
    EXPECT_EQ(m.end, c.end) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace quellmoor::parser
