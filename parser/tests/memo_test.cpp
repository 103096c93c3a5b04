#include <gtest/gtest.h>

#include <vector>

#include "var_name.h"

namespace quellmoor::parser {
namespace {

// Every rule remembered at each of a few hundred neighbouring positions crowds one region of the
// table, so it grows while entries are being remembered; each must still be found afterwards.
TEST(Memo, FindsEveryEntryAfterGrowingWhileRemembering) {
  Context ctx(100000);
  std::vector<NodeIndex> made;
  for (Offset pos = 0; pos < 512; ++pos) {
    for (std::size_t r = 0; r < kRuleCount; ++r) {
      Rule rule = static_cast<Rule>(r);
      Memo::Probe probe = ctx.remembered(rule, pos);
      ASSERT_EQ(probe.node, 0u);
      NodeIndex node = ctx.begin(rule);
      ctx.finish(rule, node, pos, Match{true, pos + 1}, probe);
      made.push_back(node);
    }
  }
  std::size_t at = 0;
  for (Offset pos = 0; pos < 512; ++pos) {
    for (std::size_t r = 0; r < kRuleCount; ++r) {
      EXPECT_EQ(ctx.remembered(static_cast<Rule>(r), pos).node, made[at++])
          << "rule " << r << " at " << pos;
    }
  }
}

}  // namespace
}  // namespace quellmoor::parser
