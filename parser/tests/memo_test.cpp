// The memo of remembered applications: lookups across growth, and growth that runs out of memory.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "address_space.h"
#include "engine.h"

namespace quellmoor::parser {
namespace {

TEST(Memo, FindsEveryEntryAcrossGrowth) {
  // Every rule at every position of a short text: far more entries than the table starts with.
  const Offset length = 700;
  std::vector<Node> nodes(1);
  for (Offset pos = 0; pos <= length; ++pos) {
    for (std::size_t r = 0; r < kRuleCount; ++r) {
      nodes.push_back(Node{pos, pos, kNoLink, static_cast<Rule>(r), true});
    }
  }
  Memo memo(length);
  const std::uint64_t first_slots = memo.slot_count();
  // Entries go in pairwise, both probes taken before either insert, as nested applications do;
  // rules two apart share their first slot.
  for (NodeIndex i = 1; i + 3 < nodes.size(); i += 4) {
    for (NodeIndex a : {i, i + 1}) {
      NodeIndex b = a + 2;
      Memo::Probe pa = memo.find(nodes.data(), nodes[a].rule, nodes[a].start);
      Memo::Probe pb = memo.find(nodes.data(), nodes[b].rule, nodes[b].start);
      ASSERT_EQ(pa.node, 0u);
      ASSERT_EQ(pb.node, 0u);
      memo.insert(nodes.data(), nodes[b].rule, nodes[b].start, b, pb);
      memo.insert(nodes.data(), nodes[a].rule, nodes[a].start, a, pa);
    }
  }
  EXPECT_GT(memo.slot_count(), first_slots);
  for (NodeIndex i = 1; i + 3 < nodes.size(); i += 4) {
    for (NodeIndex n = i; n < i + 4; ++n) {
      ASSERT_EQ(memo.find(nodes.data(), nodes[n].rule, nodes[n].start).node, n)
          << rule_name(nodes[n].rule) << " at " << nodes[n].start;
    }
  }
  EXPECT_EQ(memo.find(nodes.data(), Rule::Grammar, length + 1).node, 0u);
}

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
      NodeIndex node = 0;
      ASSERT_TRUE(ctx.begin(rule, node));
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

using testing::mapped_bytes;

// Fills a table at one position per rule until it grows, with growth refused by an address-space
// limit: the table must stay as it was, usable, and grow once memory is there again. Before, a
// failed growth kept the new size, so lookups probed past the old block and the table was freed
// with the wrong size.
void fill_until_growth_fails() {
  // 200'000 positions start with a table from the heap; it soon grows into a mapping.
  const Offset length = 200'000;
  std::vector<Node> nodes(1);
  nodes.reserve(1 << 20);
  for (Offset pos = 0; nodes.size() < (1 << 20) - kRuleCount; pos += 2) {
    for (std::size_t r = 0; r < kRuleCount; ++r) {
      nodes.push_back(Node{pos, pos, kNoLink, static_cast<Rule>(r), true});
    }
  }
  Memo memo(length);
  std::uint64_t slots = memo.slot_count();

  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0) std::exit(10);
  const rlimit tight{mapped_bytes() + (rlim_t{1} << 20), limit.rlim_max};
  if (setrlimit(RLIMIT_AS, &tight) != 0) std::exit(11);
  NodeIndex refused = 0;
  for (NodeIndex n = 1; n < nodes.size() && refused == 0; ++n) {
    Memo::Probe probe = memo.find(nodes.data(), nodes[n].rule, nodes[n].start);
    slots = memo.slot_count();
    try {
      memo.insert(nodes.data(), nodes[n].rule, nodes[n].start, n, probe);
    } catch (const std::bad_alloc&) {
      refused = n;
    }
  }
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::exit(12);
  if (refused == 0) std::exit(13);  // the table never needed to grow
  if (memo.slot_count() != slots) std::exit(14);
  // The entry whose insert failed may or may not have been kept; all before it must be there.
  for (NodeIndex n = 1; n < refused; ++n) {
    if (memo.find(nodes.data(), nodes[n].rule, nodes[n].start).node != n) std::exit(15);
  }
  for (NodeIndex n = refused + 1; n < nodes.size(); ++n) {
    Memo::Probe probe = memo.find(nodes.data(), nodes[n].rule, nodes[n].start);
    memo.insert(nodes.data(), nodes[n].rule, nodes[n].start, n, probe);
  }
  if (memo.slot_count() <= slots) std::exit(16);
  for (NodeIndex n = 1; n < nodes.size(); ++n) {
    if (n != refused && memo.find(nodes.data(), nodes[n].rule, nodes[n].start).node != n) {
      std::exit(17);
    }
  }
  std::exit(0);
}

TEST(Memo, FailedGrowthLeavesTheTableAsItWas) {
  EXPECT_EXIT(fill_until_growth_fails(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quellmoor::parser
