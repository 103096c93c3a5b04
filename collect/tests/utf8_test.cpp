/*
 * Checks the UTF-8 helpers against a table of byte strings. Each case states whether is_valid
 * accepts the bytes and what to_valid_lossy gives back, where each rejected part becomes copies of
 * kFffd. A second test checks the length and code point that decode returns, and that it returns 0
 * on a truncated or surrogate sequence or at the end.
 */
#include "quellmoor/collect/utf8.h"

#include <gtest/gtest.h>

namespace quellmoor::collect {
namespace {

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

struct Utf8Case {
  const char* label;
  std::string_view bytes;
  bool valid;
  std::string lossy;
};

// Builds n copies of kFffd. Overlong, surrogate and out-of-range cases expect one copy per byte,
// so two bytes expect R(2), while a truncated character expects R(1).
const std::string R(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += kFffd;
  return s;
}

TEST(Utf8, ValidityAndLossyReplacement) {
  const Utf8Case cases[] = {
      {"empty", "", true, ""},
      {"ascii with NUL", std::string_view("a\0b", 3), true, std::string("a\0b", 3)},
      {"two to four bytes", "\u00e9\u4e2d\U0001F600", true, "\u00e9\u4e2d\U0001F600"},
      {"edges", "\u007f\u0080\u07ff\u0800\uffff\U00010000\U0010FFFF", true,
       "\u007f\u0080\u07ff\u0800\uffff\U00010000\U0010FFFF"},
      {"just below surrogates", "\xed\x9f\xbf", true, "\xed\x9f\xbf"},
      {"overlong slash C0", "\xc0\xaf", false, R(2)},
      {"overlong C1", "\xc1\xbf", false, R(2)},
      {"overlong three-byte", "\xe0\x80\xaf", false, R(3)},
      {"overlong four-byte", "\xf0\x80\x80\xaf", false, R(4)},
      {"surrogate", "\xed\xa0\x80", false, R(3)},
      {"low surrogate", "\xed\xbf\xbf", false, R(3)},
      {"above U+10FFFF", "\xf4\x90\x80\x80", false, R(4)},
      {"lead F5", "\xf5\x80\x80\x80", false, R(4)},
      {"lone continuation", "a\x80z", false, "a" + R(1) + "z"},
      {"byte FF", "\xff", false, R(1)},
      // A truncated character is one maximal subpart, replaced once.
      {"truncated three-byte at end", "a\xe2\x82", false, "a" + R(1)},
      {"truncated four-byte before ASCII", "\xf0\x9f\x98z", false, R(1) + "z"},
      {"truncated then whole", "\xe2\x82\xe2\x82\xac", false, R(1) + "\u20ac"},
      {"lead then lead", "\xc3\xc3\xa9", false, R(1) + "\u00e9"},
  };
  // Streaming the label names the failing case, which the shared loop line alone would not.
  for (const Utf8Case& c : cases) {
    EXPECT_EQ(utf8::is_valid(c.bytes), c.valid) << c.label;
    EXPECT_EQ(utf8::to_valid_lossy(c.bytes), c.lossy) << c.label;
  }
}

TEST(Utf8, Decode) {
  char32_t c = 0;
  // Reads at offset 1 and returns the byte length of the character there, 2, leaving its code
  // point in c.
  EXPECT_EQ(utf8::decode("a\u00e9", 1, c), 2u);
  EXPECT_EQ(c, U'\u00e9');
  EXPECT_EQ(utf8::decode("\U0010FFFF", 0, c), 4u);
  EXPECT_EQ(c, U'\U0010FFFF');
  // A rejected sequence returns 0; c is not checked afterwards.
  EXPECT_EQ(utf8::decode("\xe2\x82", 0, c), 0u);
  EXPECT_EQ(utf8::decode("\xed\xa0\x80", 0, c), 0u);
  EXPECT_EQ(utf8::decode("ab", 2, c), 0u);  // past the end
}

}  // namespace
}  // namespace quellmoor::collect
