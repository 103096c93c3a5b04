/*
 * Reads version numbers from the parse tree. parse_integer converts a digits text as decimal, then
 * hexadecimal after "0x" or binary after "0b", refusing anything that does not fit in 64 bits.
 * Version::new_ reads the major and minor children through parse_number, and set_version stores
 * the result into an optional slot that may be filled only once.
 */
#include <cstdint>
#include <limits>

#include "builder.h"

namespace quellmoor::collect {

using namespace detail;

namespace {

// An optional "+" and then one or more digits of `base`, the value within 64 bits.
std::optional<std::uint64_t> unsigned_in_base(std::string_view digits, unsigned base) {
  // One leading "+" is accepted and dropped before the digits.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // An empty text, or a lone "+", holds no digit and is refused.
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a') + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A') + 10;
    } else {
      return std::nullopt;
    }
    // A digit beyond the base is refused, for example '9' in base 2 or 'a' in base 10.
    if (digit >= base) return std::nullopt;
    // value * base + digit fits exactly when value <= (max - digit) / base; for
    // "18446744073709551616" the last step has value 1844674407370955161 against a bound of
    // 1844674407370955160, so the text is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

}  // namespace

Result<std::uint64_t> parse_integer(std::string_view text) {
  // Decimal is tried first, so "0x1F" fails at 'x' and then reads as hexadecimal 31, and "0b101"
  // fails at 'b' (11, too large for base 10) and then reads as binary 5.
  std::optional<std::uint64_t> value = unsigned_in_base(text, 10);
  // A "0x" text that is no hexadecimal number is not tried as binary either.
  if (!value && text.starts_with("0x")) {
    value = unsigned_in_base(text.substr(2), 16);
  } else if (!value && text.starts_with("0b")) {
    value = unsigned_in_base(text.substr(2), 2);
  }
  if (!value) return ModelError(ModelError::CouldNotConvertInteger{std::string(text)});
  return *value;
}

Result<std::uint64_t> Version::parse_number(std::string_view text, const Publisher& tree,
                                            NodeIndex major_or_minor) {
  // The first digits child gives the number; annotation blocks, brackets and comments before it
  // are skipped.
  for (NodeIndex child : tree.children(major_or_minor)) {
    const Node& part = tree.get_node(child);
    switch (part.rule) {
      case Rule::digits:
        return parse_integer(node_view(text, part));
      case Rule::annotation_block:
        continue;
      default:
        if (is_bracket_or_comment(part.rule)) continue;
        return unexpected_node("Version::new", part.rule);
    }
  }
  // Reached only when the node has no digits child at all.
  return program_bug("If Version node exists it should have a major and minor version");
}

Result<Version> Version::new_(std::string_view text, const Publisher& tree, NodeIndex node) {
  Version version = spanning<Version>(tree.get_node(node));
  for (NodeIndex child : tree.children(node)) {
    const Node& part = tree.get_node(child);
    switch (part.rule) {
      // Only the low 32 bits are kept; larger numbers wrap without an error.
      case Rule::major: {
        QUELLMOOR_TRY_DECLARE(std::uint64_t number, parse_number(text, tree, child));
        version.major = static_cast<std::uint32_t>(number);
        break;
      }
      case Rule::minor: {
        QUELLMOOR_TRY_DECLARE(std::uint64_t number, parse_number(text, tree, child));
        version.minor = static_cast<std::uint32_t>(number);
        break;
      }
      case Rule::annotation_block:
        continue;
      default:
        if (is_bracket_or_comment(part.rule)) continue;
        return unexpected_node("Version::new", part.rule);
    }
  }
  return version;
}

namespace detail {

Expected<void, ModelError> set_version(std::string_view text, const Publisher& tree, NodeIndex node,
                                       std::optional<Version>& slot) {
  // The new version is built before the slot is checked, so a malformed second block reports its
  // own parse error rather than DuplicateVersion.
  QUELLMOOR_TRY_DECLARE(Version version, Version::new_(text, tree, node));
  // The duplicate error carries the version already stored, not the new one.
  if (slot) return ModelError(ModelError::DuplicateVersion{*slot});
  slot = std::move(version);
  return {};
}

}  // namespace detail

}  // namespace quellmoor::collect
