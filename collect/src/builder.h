// Shared pieces of the model builders: error propagation, node texts, and the member steps that
// several builders take alike (build an element, then add it to its list without a name clash).
//
//   QUELLMOOR_TRY_ASSIGN(s.annotations, Annotation::new_(text, tree, child));
//   QUELLMOOR_TRY(fields.add(text, tree, child));   // MemberList fields(s.contents)
//
// The macros return the error of a failed step from the enclosing function unchanged.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "name_index.h"
#include "quellmoor/collect/model.h"
#include "quellmoor/collect/model_error.h"
#include "quellmoor/parser/parse.h"
#include "quellmoor/parser/publisher.h"
#include "quellmoor/parser/rule.h"

#define QUELLMOOR_CONCAT_INNER(a, b) a##b
#define QUELLMOOR_CONCAT(a, b) QUELLMOOR_CONCAT_INNER(a, b)

// Runs an Expected<void, ModelError> step; a failure returns its error.
#define QUELLMOOR_TRY(expr)                                                    \
  do {                                                                         \
    auto quellmoor_try_result = (expr);                                        \
    if (!quellmoor_try_result) return std::move(quellmoor_try_result).error(); \
  } while (0)

// Runs a Result<T> step and assigns its value to an existing `lhs`.
#define QUELLMOOR_TRY_ASSIGN(lhs, expr)                                        \
  do {                                                                         \
    auto quellmoor_try_result = (expr);                                        \
    if (!quellmoor_try_result) return std::move(quellmoor_try_result).error(); \
    lhs = std::move(quellmoor_try_result).value();                             \
  } while (0)

// Runs a Result<T> step and declares `decl` (such as `Version version`) holding its value.
#define QUELLMOOR_TRY_DECLARE(decl, expr) \
  QUELLMOOR_TRY_DECLARE_IMPL(QUELLMOOR_CONCAT(quellmoor_try_value_, __LINE__), decl, expr)
#define QUELLMOOR_TRY_DECLARE_IMPL(tmp, decl, expr) \
  auto tmp = (expr);                                \
  if (!tmp) return std::move(tmp).error();          \
  decl = std::move(tmp).value()

namespace quellmoor::collect::detail {

using parser::Node;
using parser::Rule;

inline Text node_text(std::string_view text, const Node& node) {
  return Text(parser::get_string_view(node.start, node.end, text));
}

// The bytes of a node's span, without a copy.
inline std::string_view node_view(std::string_view text, const Node& node) {
  return text.substr(node.start, node.end - node.start);
}

// The children most walks pass over: comments, and the braces around a body.
constexpr bool is_comment(Rule rule) {
  return rule == Rule::comment || rule == Rule::multiline_comment;
}
constexpr bool is_bracket_or_comment(Rule rule) {
  return is_comment(rule) || rule == Rule::open_bracket || rule == Rule::close_bracket;
}

// A value of a type with source positions, spanning `node`.
template <class T>
T spanning(const Node& node) {
  T value;
  value.start_position = node.start;
  value.end_position = node.end;
  return value;
}

inline ModelError unexpected_node(const char* context, Rule rule) {
  return ModelError::UnexpectedNode{context, rule};
}

inline ModelError program_bug(const char* description) {
  return ModelError::ProgramBug{description};
}

// The text of a file_path node without its enclosing double quotes.
inline Text strip_quotes(std::string_view text, const Node& file_path) {
  std::string_view quoted = node_view(text, file_path);
  if (quoted.size() < 2) return {};
  return Text(quoted.substr(1, quoted.size() - 2));
}

// A dotted name split at every ".", empty pieces kept.
inline List<Text> split_dotted(std::string_view name) {
  List<Text> pieces;
  // Sized once: in an arena the buffers a growing list leaves behind stay until the model goes,
  // which for a name of a million pieces would double what it takes.
  pieces.reserve(static_cast<std::size_t>(std::count(name.begin(), name.end(), '.')) + 1);
  for (std::size_t dot; (dot = name.find('.')) != std::string_view::npos;) {
    pieces.emplace_back(name.substr(0, dot));
    name.remove_prefix(dot + 1);
  }
  pieces.emplace_back(name);
  return pieces;
}

// Appends `element` unless an element of the same name is already in `list`; a clash gives
// `Duplicate{copy of the one found, the new one}`.
template <class Duplicate, class T>
Expected<void, ModelError> push_unique_by_name(List<T>& list, T element) {
  for (const T& existing : list) {
    if (existing.name == element.name) return ModelError(Duplicate{existing, std::move(element)});
  }
  list.push_back(std::move(element));
  return {};
}

// How many children of each rule a node has, so that the lists a walk fills are sized once.
class ChildCounts {
 public:
  ChildCounts(const Publisher& tree, NodeIndex node) : children_(tree.children(node)) {
    for (NodeIndex child : children_) {
      ++counts_[static_cast<std::size_t>(tree.get_node(child).rule)];
    }
  }
  std::size_t operator[](Rule rule) const { return counts_[static_cast<std::size_t>(rule)]; }
  parser::ChildRange children() const { return children_; }

 private:
  parser::ChildRange children_;
  std::array<std::uint32_t, parser::kRuleCount> counts_{};
};

// One list of a container, filled member by member: each member is built from its node and
// added unless its name is already in the list. Short lists, those of ordinary files, are scanned;
// once a list is long, an index of its names keeps a body of many thousand members from costing a
// scan per member, however the names were chosen. A clash is left to T::push_unique, which words
// the error.
template <class T, class Hash = KeyedNameHash>
class MemberList {
 public:
  // The members are the children of `rule` among those counted; the list makes room for all of
  // them at once.
  MemberList(List<T>& list, const ChildCounts& counts, Rule rule)
      : list_(list), rule_(rule), ahead_(counts.children().begin()) {
    list_.reserve(list_.size() + counts[rule]);
  }

  // Adds the member of `node`, the next child of the rule in the walk of the counted node.
  Expected<void, ModelError> add(std::string_view text, const Publisher& tree, NodeIndex node) {
    const bool indexed = list_.size() >= kScanLimit;
    if (indexed) look_ahead(text, tree, node);
    Result<T> built = T::new_(text, tree, node);
    if (!built) return std::move(built).error();
    // The element moves into the list straight from the result.
    T& element = *built;
    if (!indexed) {
      for (const T& existing : list_) {
        if (existing.name == element.name) return T::push_unique(list_, std::move(element));
      }
      list_.push_back(std::move(element));
      return {};
    }
    const auto name_at = [this](std::uint32_t i) { return std::string_view(list_[i].name); };
    // Positions fit: every member spans at least one byte of a text shorter than 4 GiB.
    for (std::size_t i = index_.size(); i < list_.size(); ++i) {
      index_.find_or_add(list_[i].name, index_.hash(list_[i].name), static_cast<std::uint32_t>(i),
                         name_at);
    }
    const std::uint64_t hash =
        guessed_ && *guessed_ == element.name ? guessed_hash_ : index_.hash(element.name);
    guessed_ = next_guess_;
    guessed_hash_ = next_guess_hash_;
    if (index_.find_or_add(element.name, hash, static_cast<std::uint32_t>(list_.size()), name_at)) {
      return T::push_unique(list_, std::move(element));
    }
    list_.push_back(std::move(element));
    return {};
  }

 private:
  static constexpr std::size_t kScanLimit = 32;

  // A long list's index is far larger than the caches, so each probe would wait for memory. While
  // this member is built, the slot of the next one is fetched: its name is guessed from its
  // first name child, and a wrong guess only wastes the fetch.
  void look_ahead(std::string_view text, const Publisher& tree, NodeIndex node) {
    next_guess_.reset();
    const parser::ChildRange::iterator end;
    while (ahead_ != end && *ahead_ != node) ++ahead_;
    if (ahead_ == end) return;
    for (++ahead_; ahead_ != end; ++ahead_) {
      if (tree.get_node(*ahead_).rule != rule_) continue;
      for (NodeIndex part : tree.children(*ahead_)) {
        const Node& name = tree.get_node(part);
        if (name.rule == Rule::type_dec || name.rule == Rule::variable_name) {
          next_guess_ = node_view(text, name);
          next_guess_hash_ = index_.hash(*next_guess_);
          index_.prefetch(next_guess_hash_);
          break;
        }
      }
      return;
    }
  }

  List<T>& list_;
  const Rule rule_;
  // Where the walk of the counted node's children has got to.
  parser::ChildRange::iterator ahead_;
  // The guessed names, and their hashes, of the member being added and of the next one.
  std::optional<std::string_view> guessed_;
  std::uint64_t guessed_hash_ = 0;
  std::optional<std::string_view> next_guess_;
  std::uint64_t next_guess_hash_ = 0;
  // Positions rather than names: element names move when the list grows, positions do not.
  NameIndex<Hash> index_;
};

// The version block of an interface or type collection: a second one is refused, naming the
// version stored first.
Expected<void, ModelError> set_version(std::string_view text, const Publisher& tree, NodeIndex node,
                                       std::optional<Version>& slot);

}  // namespace quellmoor::collect::detail
