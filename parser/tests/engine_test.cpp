// The memoising rule application and the cleaning of the raw tree, driven by small made-up bodies
// so that each case shows one behaviour of the engine alone.
#include "engine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "grammar.h"
#include "quellmoor/parser/publisher.h"
#include "testing.h"

namespace quellmoor::parser {
namespace {

using testing::print_children;
using testing::run_at_root;

int g_digit_runs = 0;

// Digits, counting how often the body runs.
Match counted_digits(NodeIndex, Context&, const Source& src, Offset start) {
  ++g_digit_runs;
  return src.match_many(start, is_digit);
}

Match apply_digits(NodeIndex self, Context& ctx, const Source& src, Offset start) {
  return apply_rule(Rule::digits, ctx, self, src, start, counted_digits);
}

TEST(ApplyRule, RememberedNodeIsCopiedUnderEveryKeptParent) {
  g_digit_runs = 0;
  Source src("12");
  Context ctx(src.length);
  Match first = apply_rule(Rule::interface, ctx, 0, src, 0, apply_digits);
  Match second = apply_rule(Rule::structure, ctx, 0, src, 0, apply_digits);
  EXPECT_TRUE(first.ok && second.ok);
  EXPECT_EQ(second.end, 2u);
  EXPECT_EQ(g_digit_runs, 1) << "the second application must come from the memo";

  // Raw: numbered by the start of the application, the digits node linked twice.
  const Publisher& raw = ctx.tree;
  ASSERT_EQ(raw.node_count(), 4u);
  EXPECT_EQ(raw.get_node(1).rule, Rule::interface);
  EXPECT_EQ(raw.get_node(2).rule, Rule::digits);
  EXPECT_EQ(raw.get_node(3).rule, Rule::structure);
  EXPECT_EQ(raw.first_child(1), 2u);
  EXPECT_EQ(raw.first_child(3), 2u);

  Publisher cleaned = *Publisher::clean(raw);
  EXPECT_EQ(print_children(cleaned, 0),
            "(interface 0 2 (digits 0 2)) (structure 0 2 (digits 0 2))");
  EXPECT_NE(cleaned.first_child(1), cleaned.first_child(3));
}

TEST(Publisher, CleaningIsRefusedWhereTheCopyWouldExceedTheNodeBound) {
  // The digits are linked under two kept parents: four raw nodes make five cleaned ones.
  Source src("12");
  Context ctx(src.length);
  apply_rule(Rule::interface, ctx, 0, src, 0, apply_digits);
  apply_rule(Rule::structure, ctx, 0, src, 0, apply_digits);
  ASSERT_EQ(ctx.tree.node_count(), 4u);
  for (bool releasing : {false, true}) {
    for (std::uint32_t max_nodes : {0u, 1u, 4u, 5u}) {
      std::optional<Publisher> cleaned = releasing ? Publisher::clean_releasing(ctx.tree, max_nodes)
                                                   : Publisher::clean(ctx.tree, max_nodes);
      ASSERT_EQ(cleaned.has_value(), max_nodes == 5) << releasing << ' ' << max_nodes;
      if (cleaned) {
        EXPECT_EQ(print_children(*cleaned, 0),
                  "(interface 0 2 (digits 0 2)) (structure 0 2 (digits 0 2))");
      }
    }
  }
}

Match fail_after_digits(NodeIndex self, Context& ctx, const Source& src, Offset start) {
  apply_digits(self, ctx, src, start);
  return {false, start};
}

Match empty_after_digits(NodeIndex self, Context& ctx, const Source& src, Offset start) {
  apply_digits(self, ctx, src, start);
  return {true, start};
}

Match failed_then_digits(NodeIndex self, Context& ctx, const Source& src, Offset start) {
  apply_rule(Rule::interface, ctx, self, src, start, fail_after_digits);
  return apply_digits(self, ctx, src, start);
}

TEST(ApplyRule, FailedAndEmptyApplicationsDropWithTheirSubtrees) {
  g_digit_runs = 0;
  testing::RuleRun run = run_at_root("12", [](NodeIndex root, Context& ctx, const Source& src) {
    Match failed = apply_rule(Rule::interface, ctx, root, src, 0, fail_after_digits);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.end, 0u);
    apply_rule(Rule::sign, ctx, root, src, 0, empty_after_digits);
    // The remembered failure is linked again, and the remembered digits beside it.
    return apply_rule(Rule::structure, ctx, root, src, 0, failed_then_digits);
  });
  EXPECT_EQ(print_children(run.tree, 0), "(structure 0 2 (digits 0 2))");
  EXPECT_EQ(g_digit_runs, 1);
}

// Nests one application per byte, to the end of the text.
Match nest(NodeIndex self, Context& ctx, const Source& src, Offset start) {
  if (start == src.length) return {true, start};
  return apply_rule(Rule::integer, ctx, self, src, start + 1, nest);
}

TEST(ApplyRule, NestingBeyondTheBoundStopsTheWholeParse) {
  for (std::uint32_t applications : {kMaxDepth, kMaxDepth + 1}) {
    std::string text(applications - 1, 'x');
    Source src(text);
    Context ctx(src.length);
    Match m = apply_rule(Rule::integer, ctx, 0, src, 0, nest);
    bool over = applications > kMaxDepth;
    EXPECT_EQ(ctx.refused, over) << applications;
    EXPECT_EQ(m.ok, !over) << applications;
    // Once refused, nothing applies any more, not even a remembered success.
    Match again = apply_rule(Rule::integer, ctx, 0, src, src.length / 2, nest);
    EXPECT_EQ(again.ok, !over) << applications;
    EXPECT_EQ(ctx.depth, 0u);
  }
}

TEST(Publisher, CopiesAndMovesKeepEveryNodeAndLink) {
  // Large enough that the arrays leave the small allocator and grow in mapped memory.
  Publisher tree;
  const NodeIndex count = 200'000;
  for (NodeIndex i = 1; i < count; ++i) {
    NodeIndex node = tree.add_node(static_cast<Rule>(i % kRuleCount), i, i + 1, true);
    tree.link_child(i / 2, node);
  }
  Publisher copy = tree;
  Publisher assigned;
  assigned = copy;
  Publisher moved = std::move(copy);
  for (const Publisher* t : {&assigned, &moved}) {
    ASSERT_EQ(t->node_count(), count);
    ASSERT_EQ(t->link_count(), tree.link_count());
    for (NodeIndex i = 0; i < count; i += 997) {
      EXPECT_EQ(t->get_node(i).rule, tree.get_node(i).rule);
      EXPECT_EQ(t->get_node(i).start, tree.get_node(i).start);
      std::vector<NodeIndex> expected(tree.children(i).begin(), tree.children(i).end());
      std::vector<NodeIndex> got(t->children(i).begin(), t->children(i).end());
      EXPECT_EQ(got, expected) << i;
    }
  }
  EXPECT_EQ(Publisher::clean(moved)->node_count(), count);
}

// Two cleaned trees are equal when their nodes are, index by index: both are in pre-order with
// their children chained by next sibling.
void expect_same_tree(const Publisher& got, const Publisher& expected) {
  ASSERT_EQ(got.node_count(), expected.node_count());
  for (NodeIndex i = 0; i < expected.node_count(); ++i) {
    const Node& a = got.get_node(i);
    const Node& b = expected.get_node(i);
    ASSERT_TRUE(a.rule == b.rule && a.start == b.start && a.end == b.end && a.ok == b.ok &&
                a.link == b.link && a.has_children == b.has_children)
        << "node " << i;
  }
}

// The raw tree of the whole grammar over text, as parse builds it.
template <class Check>
void with_raw_tree(const std::string& text, Check check) {
  Source src(text);
  Context ctx(src.length);
  apply_rule(Rule::Grammar, ctx, 0, src, 0, grammar);
  ctx.memo.release();
  check(ctx.tree);
}

TEST(Publisher, CleaningThatReleasesTheRawTreeGivesTheSameTree) {
  // Many runs of raw nodes and links, with comments before declarations (remembered and linked
  // under several parents), numbers, annotations, members that fail after matching a part, and,
  // cut short, a text whose last statement fails.
  std::string text = "package a.b\ninterface I {\n";
  for (int i = 0; i < 6000; ++i) {
    text += "  /* m */ <** @d: text @e:**> method m" + std::to_string(i) +
            " { in { a.b[] x // c\n UInt8 y } }\n  attribute UInt8 n" + std::to_string(i) +
            " // t\n";
  }
  text += "}\ntypeCollection T {\n  enumeration E {\n";
  for (int i = 0; i < 20000; ++i) text += "    A = -1.5e+2e3, B /* b */ C = 0x1F,\n";
  text += "  }\n}\n";
  for (std::string whole : {text, text.substr(0, text.size() - 20), std::string("package a\n")}) {
    with_raw_tree(whole, [&](Publisher& raw) {
      if (whole.size() > 100) {
        ASSERT_GT(raw.node_count(), 4u << 17) << "too few runs of nodes";
      }
      Publisher plain = *Publisher::clean(raw);
      Publisher released = *Publisher::clean_releasing(raw);
      expect_same_tree(released, plain);
    });
  }
}

}  // namespace
}  // namespace quellmoor::parser
