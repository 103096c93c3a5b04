// The index of names behind long member lists: its hash, and its answers when every name hashes
// alike, which is what a text aimed at a predictable hash would bring about.
#include "name_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "builder.h"
#include "hand_tree.h"
#include "quellmoor/collect/model.h"
#include "quellmoor/collect/model_error.h"
#include "quellmoor/parser/failing_allocations.h"

namespace quellmoor::collect {
namespace {

using detail::MemberList;
using detail::NameIndex;
using detail::siphash;
using detail::SipKey;
using parser::Rule;
using test_support::HandTree;

std::uint64_t sip24(SipKey key, std::string_view data) {
  return siphash<2, 4>(key, data);
}
std::uint64_t sip13(SipKey key, std::string_view data) {
  return siphash<1, 3>(key, data);
}

// The reference vectors of SipHash-2-4: key 00 01 .. 0f, messages 00 01 .. of each length.
TEST(SipHash, ReferenceVectors) {
  const SipKey key{0x0706050403020100, 0x0f0e0d0c0b0a0908};
  std::string message;
  for (char c = 0; c < 15; ++c) message += c;
  EXPECT_EQ(sip24(key, ""), 0x726fdb47dd0e0e31u);
  EXPECT_EQ(sip24(key, message), 0xa129ca6149be45e5u);
  EXPECT_EQ(sip24(key, message.substr(0, 8)), 0x93f5f5799a932462u);
}

TEST(SipHash, KeyAndEveryByteCount) {
  const SipKey a{1, 2};
  const SipKey b{1, 3};
  const std::string text = "a name of some length, longer than two blocks";
  for (std::size_t n = 0; n <= text.size(); ++n) {
    const std::string_view piece = std::string_view(text).substr(0, n);
    EXPECT_NE(sip13(a, piece), sip13(b, piece)) << n;
    if (n > 0) {
      EXPECT_NE(sip13(a, piece), sip13(a, piece.substr(1))) << n;
    }
  }
  // A trailing zero byte is part of the name: the length is hashed too.
  EXPECT_NE(sip13(a, "ab"), sip13(a, std::string_view("ab\0", 3)));
  EXPECT_EQ(detail::process_sip_key().k0, detail::process_sip_key().k0);
}

// Every name in one slot and with one tag: only the names themselves tell the members apart.
struct ConstantHash {
  std::uint64_t operator()(std::string_view) const { return 0x1234567800000000; }
};
// Tags equal, homes equal, yet the hash is not constant in its low half.
struct TagOnlyHash {
  std::uint64_t operator()(std::string_view name) const { return 0xabcd000000000000 | name.size(); }
};

template <class Hash>
void check_index() {
  std::vector<std::string> names;
  for (int i = 0; i < 1500; ++i) names.push_back("n" + std::to_string(i));
  // Prefixes and near misses of earlier names are distinct names.
  names.push_back("n");
  names.push_back("n1 ");
  names.push_back("N1");
  NameIndex<Hash> index;
  const auto name_at = [&](std::uint32_t i) { return std::string_view(names[i]); };
  for (std::uint32_t i = 0; i < names.size(); ++i) {
    ASSERT_EQ(index.find_or_add(names[i], index.hash(names[i]), i, name_at), std::nullopt)
        << names[i];
  }
  EXPECT_EQ(index.size(), names.size());
  for (std::uint32_t i = 0; i < names.size(); ++i) {
    const std::string again = names[i];
    EXPECT_EQ(index.find_or_add(again, index.hash(again), 99999, name_at),
              std::optional<std::uint32_t>(i))
        << again;
  }
  EXPECT_EQ(index.size(), names.size());
}

TEST(NameIndex, FindsEveryNameThroughGrowthWhateverTheHash) {
  check_index<detail::KeyedNameHash>();
  check_index<ConstantHash>();
  check_index<TagOnlyHash>();
}

// Running out of memory as the table grows, first from nothing, then from full tables of two
// sizes: the insert throws, and the index holds what it held, at the same positions, and goes on
// growing once memory is there again.
TEST(NameIndex, AFailedGrowthLeavesTheIndexWhole) {
  namespace failing = parser::testing;
  for (const std::uint32_t held : {0u, 64u, 128u}) {
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i <= held; ++i) names.push_back("n" + std::to_string(i));
    const auto name_at = [&](std::uint32_t i) { return std::string_view(names[i]); };
    NameIndex<> index;
    for (std::uint32_t i = 0; i < held; ++i) {
      ASSERT_EQ(index.find_or_add(names[i], index.hash(names[i]), i, name_at), std::nullopt);
    }
    const std::string& next = names[held];
    failing::fail_allocation(1);
    EXPECT_THROW(index.find_or_add(next, index.hash(next), held, name_at), std::bad_alloc) << held;
    EXPECT_TRUE(failing::allocation_failed()) << held;
    failing::fail_allocation(0);
    EXPECT_EQ(index.size(), held);
    for (std::uint32_t i = 0; i < held; ++i) {
      EXPECT_EQ(index.find_or_add(names[i], index.hash(names[i]), 99999, name_at),
                std::optional<std::uint32_t>(i))
          << held << ": " << names[i];
    }
    EXPECT_EQ(index.find_or_add(next, index.hash(next), held, name_at), std::nullopt) << held;
    EXPECT_EQ(index.find_or_add(next, index.hash(next), 99999, name_at),
              std::optional<std::uint32_t>(held))
        << held;
  }
}

// A list of enumerators long enough for its index, all hashing alike: each clash is found and
// reported with the element found first, and unique names are all kept in order.
TEST(NameIndex, MemberListUnderCollidingHash) {
  for (int repeated : {0, 40, 299}) {
    HandTree t;
    std::vector<NodeIndex> nodes;
    for (int i = 0; i < 300; ++i) {
      NodeIndex v = t.open(0, Rule::enum_value);
      t.leaf(v, Rule::variable_name, "V" + std::to_string(i));
      t.close(v);
      nodes.push_back(v);
    }
    NodeIndex again = t.open(0, Rule::enum_value);
    t.leaf(again, Rule::variable_name, "V" + std::to_string(repeated));
    t.leaf(again, Rule::number, "7");
    t.close(again);

    List<EnumValue> values;
    MemberList<EnumValue, ConstantHash> list(values, detail::ChildCounts(t.tree, 0),
                                             Rule::enum_value);
    for (NodeIndex v : nodes) ASSERT_TRUE(list.add(t.text, t.tree, v));
    ASSERT_EQ(values.size(), 300u);
    EXPECT_EQ(values[299].name, "V299");

    Expected<void, ModelError> refused = list.add(t.text, t.tree, again);
    ASSERT_FALSE(refused);
    const auto* duplicate = refused.error().get_if<ModelError::DuplicateEnumValue>();
    ASSERT_NE(duplicate, nullptr) << refused.error().message();
    EXPECT_EQ(std::string_view(duplicate->first.name), "V" + std::to_string(repeated));
    EXPECT_EQ(duplicate->first.start_position, t.tree.get_node(nodes[repeated]).start);
    EXPECT_FALSE(duplicate->first.value);
    EXPECT_EQ(duplicate->second.value, 7u);
    EXPECT_EQ(values.size(), 300u);
  }
}

// The index fetches the slot of the next member ahead, by a name guessed from its first name
// child; an enumerator whose later name child replaces the first must still be indexed by the
// name it ends up with.
TEST(NameIndex, NamesGuessedAheadMayBeWrong) {
  for (int repeated : {5, 250}) {
    HandTree t;
    std::vector<NodeIndex> nodes;
    for (int i = 0; i <= 300; ++i) {
      NodeIndex v = t.open(0, Rule::enum_value);
      t.leaf(v, Rule::variable_name, "x");
      t.leaf(v, Rule::variable_name, "V" + std::to_string(i == 300 ? repeated : i));
      t.close(v);
      nodes.push_back(v);
    }
    List<EnumValue> values;
    MemberList<EnumValue> list(values, detail::ChildCounts(t.tree, 0), Rule::enum_value);
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(list.add(t.text, t.tree, nodes[i])) << i;
    Expected<void, ModelError> refused = list.add(t.text, t.tree, nodes[300]);
    ASSERT_FALSE(refused);
    const auto* duplicate = refused.error().get_if<ModelError::DuplicateEnumValue>();
    ASSERT_NE(duplicate, nullptr) << refused.error().message();
    EXPECT_EQ(std::string_view(duplicate->first.name), "V" + std::to_string(repeated));
  }
}

}  // namespace
}  // namespace quellmoor::collect
