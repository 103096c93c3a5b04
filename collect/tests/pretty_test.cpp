#include "quellmoor/collect/pretty.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <vector>

#include "quellmoor/collect/model.h"
#include "unicode_table.h"

namespace quellmoor::collect {
namespace {

// One input with its two expected outputs; all three views point at string literals, so they stay
// valid for the whole run.
struct QuotedCase {
  std::string_view input;
  std::string_view string_form;
  std::string_view path_form;
};

// Each row: the text, its quoted string form and its quoted path form.
const QuotedCase kQuotedCases[] = {
    {"", R"("")", R"("")"},
    {"plain text 0-9 ~!", R"("plain text 0-9 ~!")", R"("plain text 0-9 ~!")"},
    {std::string_view("\0", 1), R"("\0")", R"("\0")"},
    {"\t\n\r", R"("\t\n\r")", R"("\t\n\r")"},
    {"a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")"},
    {"it's", R"("it's")", R"("it\'s")"},
    {"\x01", R"("\u{1}")", R"("\u{1}")"},
    {"\x0b\x0c\x1f", R"("\u{b}\u{c}\u{1f}")", R"("\u{b}\u{c}\u{1f}")"},
    {"\x7f", R"("\u{7f}")", R"("\u{7f}")"},
    {"\u0085", R"("\u{85}")", R"("\u{85}")"},        // C1 control
    {"a\u00a0b", R"("a\u{a0}b")", R"("a\u{a0}b")"},  // no-break space
    {"\u00ad", R"("\u{ad}")", R"("\u{ad}")"},        // soft hyphen
    {"\u200b\u200d", R"("\u{200b}\u{200d}")", R"("\u{200b}\u{200d}")"},
    {"\u2028\u2029", R"("\u{2028}\u{2029}")", R"("\u{2028}\u{2029}")"},
    {"\ufeffx", R"("\u{feff}x")", R"("\u{feff}x")"},  // byte order mark
    {"e\u0301", R"("e\u{301}")", R"("e\u{301}")"},    // combining accent after its base
    {"\u2764\ufe0f", "\"\u2764\\u{fe0f}\"", "\"\u2764\\u{fe0f}\""},      // variation selector
    {"\u200c\uff9e", R"("\u{200c}\u{ff9e}")", R"("\u{200c}\u{ff9e}")"},  // Other_Grapheme_Extend
    {"\U0001F600", "\"\U0001F600\"", "\"\U0001F600\""},                  // emoji unchanged
    {"caf\u00e9 \u4e2d", "\"caf\u00e9 \u4e2d\"", "\"caf\u00e9 \u4e2d\""},
    {"\ue000", R"("\u{e000}")", R"("\u{e000}")"},          // private use
    {"\U0010ffff", R"("\u{10ffff}")", R"("\u{10ffff}")"},  // unassigned, six digits
};

// The string form is written after existing text to show quoted_string appends rather than
// replacing what is there; the path form starts from an empty string.
TEST(QuotedForms, EscapeTable) {
  for (const QuotedCase& c : kQuotedCases) {
    std::string s = "prefix:";
    pretty::quoted_string(s, c.input);
    EXPECT_EQ(s, "prefix:" + std::string(c.string_form)) << "input: " << c.input;
    std::string p;
    pretty::quoted_path(p, c.input);
    EXPECT_EQ(p, c.path_form) << "input: " << c.input;
  }
}

// Each byte that is not part of a well-formed UTF-8 sequence becomes its own uppercase \xHH.
// Decoding resumes at the next byte: in "\xe2\x82z" both bytes of the cut-off sequence are escaped
// and z is kept, and after the stray 0x80 the valid é passes through literally.
TEST(QuotedForms, PathBytesOutsideWellFormedCharacters) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/tmp/\xff.fidl", R"("/tmp/\xFF.fidl")"},
      {"\xc0\xaf", R"("\xC0\xAF")"},                  // overlong
      {"\xed\xa0\x80", R"("\xED\xA0\x80")"},          // surrogate
      {"a\xe2\x82", R"("a\xE2\x82")"},                // truncated at the end
      {"\xe2\x82z", R"("\xE2\x82z")"},                // truncated before ASCII
      {"\xf4\x90\x80\x80", R"("\xF4\x90\x80\x80")"},  // above U+10FFFF
      {"\x80\u00e9", "\"\\x80\u00e9\""},              // stray continuation, then a good character
  };
  for (auto [input, expected] : cases) {
    std::string out;
    pretty::quoted_path(out, input);
    EXPECT_EQ(out, expected);
  }
}

// One bad byte gives one U+FFFD, and the letters on either side are untouched.
TEST(QuotedForms, IllFormedStringStaysValidUtf8) {
  std::string out;
  pretty::quoted_string(out, "a\xffz");
  EXPECT_EQ(out, "\"a\uFFFDz\"");
}

// Pairs on each side of a range boundary. 0x1F is escaped but 0x20 is not, the run 0x7F..0xA0 is
// escaped but 0xA1 is not, and combining marks 0x300..0x36F are escaped. 0xFFFD is not escaped,
// which is why the replacement character in IllFormedStringStaysValidUtf8 appears literally.
TEST(UnicodeTable, RangeEdges) {
  const std::pair<char32_t, bool> cases[] = {
      {0x1F, true},     {0x20, false},   {0x7E, false},   {0x7F, true},     {0x9F, true},
      {0xA0, true},     {0xA1, false},   {0x2FF, false},  {0x300, true},    {0x36F, true},
      {0x370, false},   {0xD7FB, false}, {0xD7FC, true},  {0xD800, true},   {0xDFFF, true},
      {0x1F600, false}, {0xE0100, true}, {0xEFFFF, true}, {0x10FFFD, true}, {0x10FFFF, true},
      {0x3000, true},   {0x4E2D, false}, {0xFFFD, false},
  };
  for (auto [c, escaped] : cases) {
    EXPECT_EQ(unicode::must_escape(c), escaped) << std::hex << "U+" << static_cast<unsigned>(c);
  }
}

// Every code point against the data file the table was generated from, read here on its own.
TEST(UnicodeTable, AgreesWithDataEverywhere) {
  // The path is joined at compile time from the QUELLMOOR_SOURCE_DIR macro and a literal; if the
  // file cannot be opened, the test stops here.
  std::ifstream data(QUELLMOOR_SOURCE_DIR "/tools/data/ucd-16.0.0-escape-ranges.txt");
  ASSERT_TRUE(data);
  // One flag per code point from 0 to 0x10FFFF, all false until a range in the file sets them.
  std::vector<bool> escaped(0x110000);
  std::string line;
  while (std::getline(data, line)) {
    // Blank lines and # comments are skipped. Every other line starts with a hex value or a hex
    // range, followed by a space. With no "..", find returns npos, so min picks the space as the
    // end of the first number. For example, "0300..036F ..." yields first 0x300 and last 0x36F,
    // and a single value makes last equal first.
    if (line.empty() || line[0] == '#') continue;
    const std::size_t dots = line.find("..");
    const std::size_t space = line.find(' ');
    const unsigned long first = std::stoul(line.substr(0, std::min(dots, space)), nullptr, 16);
    const unsigned long last =
        dots < space ? std::stoul(line.substr(dots + 2, space - dots - 2), nullptr, 16) : first;
    for (unsigned long c = first; c <= last; ++c) escaped[c] = true;
  }
  // U+0020 is expected unescaped whatever the file marks, matching the 0x20 row in RangeEdges.
  escaped[0x20] = false;
  unsigned mismatches = 0;
  // Reporting stops after ten mismatches, so a badly wrong table gives a short failure list
  // instead of over a million lines.
  for (char32_t c = 0; c < 0x110000 && mismatches < 10; ++c) {
    if (unicode::must_escape(c) != escaped[c]) {
      ++mismatches;
      ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(c);
    }
  }
}

// An abbreviated function template: any model type with fmt_debug(out, indent) can be rendered,
// starting at indent 0.
std::string render(const auto& value) {
  std::string out;
  value.fmt_debug(out, 0);
  return out;
}

// rendered owns the text render produced; expected views a literal.
struct PrettyCase {
  std::string_view what;
  std::string rendered;
  std::string_view expected;
};

// minor is Some(0) to show a zero is printed, not dropped like an absent value. The expected text
// lists attributes, structures, typedefs, methods and enumerations in that order whatever order
// the fields are set in here; structures and enumerations are printed as [] though never set.
Interface interface_with_version_and_members() {
  Interface i;
  i.start_position = 0;
  i.end_position = 200;
  i.name = "I";
  i.version = Version{10, 30, 4294967295u, 0u};
  i.attributes = {Attribute{40, 60, {}, "a", "T[]"}};
  i.typedefs = {TypeDef{61, 80, {}, "A", "UInt8", true}};
  i.methods = {Method{81, 120, {}, "m", {}, {VariableDeclaration{90, 100, {}, "Int8", "r", true}}}};
  return i;
}

// The annotations check that a newline inside contents is escaped, trailing spaces are kept and
// empty contents print as "". The enum value is the largest uint64, printed in full as
// 18446744073709551615. The expected text puts typedefs before structures, the reverse of
// Interface.
TypeCollection type_collection_with_enumeration() {
  TypeCollection t;
  t.start_position = 1;
  t.end_position = 2;
  t.annotations = {Annotation{"a", "x \n y "}, Annotation{"a", ""}};
  t.name = "T";
  t.enumerations = {Enumeration{
      3, 4, {}, "E", {EnumValue{5, 6, {}, "M", std::numeric_limits<std::uint64_t>::max()}}}};
  return t;
}

// Each row: what it shows, a model value rendered, and the text it must render as.
std::vector<PrettyCase> pretty_cases() {
  // Rows are built on each call because render produces the strings. Every nested record or list
  // adds four spaces, an empty list prints as [] on one line, and each Version row has no
  // annotations field.
  return {
      {"version with an absent minor", render(Version{31, 62, 1, std::nullopt}),
       "Version {\n"
       "    start_position: 31,\n"
       "    end_position: 62,\n"
       "    major: Some(\n"
       "        1,\n"
       "    ),\n"
       "    minor: None,\n"
       "}"},
      {"structure with one field",
       render(
           Structure{40, 97, {}, "Point", {VariableDeclaration{63, 71, {}, "UInt8", "x", false}}}),
       "Structure {\n"
       "    start_position: 40,\n"
       "    end_position: 97,\n"
       "    annotations: [],\n"
       "    name: \"Point\",\n"
       "    contents: [\n"
       "        VariableDeclaration {\n"
       "            start_position: 63,\n"
       "            end_position: 71,\n"
       "            annotations: [],\n"
       "            type_n: \"UInt8\",\n"
       "            name: \"x\",\n"
       "            is_array: false,\n"
       "        },\n"
       "    ],\n"
       "}"},
      {"enum value with an annotation",
       render(EnumValue{120, 160, {Annotation{"description", "first\n"}}, "A", 16}),
       "EnumValue {\n"
       "    start_position: 120,\n"
       "    end_position: 160,\n"
       "    annotations: [\n"
       "        Annotation {\n"
       "            name: \"description\",\n"
       "            contents: \"first\\n\",\n"
       "        },\n"
       "    ],\n"
       "    name: \"A\",\n"
       "    value: Some(\n"
       "        16,\n"
       "    ),\n"
       "}"},
      {"package", render(Package{{"org", "example"}}),
       "Package {\n"
       "    path: [\n"
       "        \"org\",\n"
       "        \"example\",\n"
       "    ],\n"
       "}"},
      {"interface: list order, a nested optional record",
       render(interface_with_version_and_members()),
       "Interface {\n"
       "    start_position: 0,\n"
       "    end_position: 200,\n"
       "    annotations: [],\n"
       "    name: \"I\",\n"
       "    version: Some(\n"
       "        Version {\n"
       "            start_position: 10,\n"
       "            end_position: 30,\n"
       "            major: Some(\n"
       "                4294967295,\n"
       "            ),\n"
       "            minor: Some(\n"
       "                0,\n"
       "            ),\n"
       "        },\n"
       "    ),\n"
       "    attributes: [\n"
       "        Attribute {\n"
       "            start_position: 40,\n"
       "            end_position: 60,\n"
       "            annotations: [],\n"
       "            name: \"a\",\n"
       "            type_n: \"T[]\",\n"
       "        },\n"
       "    ],\n"
       "    structures: [],\n"
       "    typedefs: [\n"
       "        TypeDef {\n"
       "            start_position: 61,\n"
       "            end_position: 80,\n"
       "            annotations: [],\n"
       "            name: \"A\",\n"
       "            type_n: \"UInt8\",\n"
       "            is_array: true,\n"
       "        },\n"
       "    ],\n"
       "    methods: [\n"
       "        Method {\n"
       "            start_position: 81,\n"
       "            end_position: 120,\n"
       "            annotations: [],\n"
       "            name: \"m\",\n"
       "            input_parameters: [],\n"
       "            output_parameters: [\n"
       "                VariableDeclaration {\n"
       "                    start_position: 90,\n"
       "                    end_position: 100,\n"
       "                    annotations: [],\n"
       "                    type_n: \"Int8\",\n"
       "                    name: \"r\",\n"
       "                    is_array: true,\n"
       "                },\n"
       "            ],\n"
       "        },\n"
       "    ],\n"
       "    enumerations: [],\n"
       "}"},
      {"type collection: list order, an enumeration", render(type_collection_with_enumeration()),
       "TypeCollection {\n"
       "    start_position: 1,\n"
       "    end_position: 2,\n"
       "    annotations: [\n"
       "        Annotation {\n"
       "            name: \"a\",\n"
       "            contents: \"x \\n y \",\n"
       "        },\n"
       "        Annotation {\n"
       "            name: \"a\",\n"
       "            contents: \"\",\n"
       "        },\n"
       "    ],\n"
       "    name: \"T\",\n"
       "    version: None,\n"
       "    typedefs: [],\n"
       "    structures: [],\n"
       "    enumerations: [\n"
       "        Enumeration {\n"
       "            start_position: 3,\n"
       "            end_position: 4,\n"
       "            annotations: [],\n"
       "            name: \"E\",\n"
       "            values: [\n"
       "                EnumValue {\n"
       "                    start_position: 5,\n"
       "                    end_position: 6,\n"
       "                    annotations: [],\n"
       "                    name: \"M\",\n"
       "                    value: Some(\n"
       "                        18446744073709551615,\n"
       "                    ),\n"
       "                },\n"
       "            ],\n"
       "        },\n"
       "    ],\n"
       "}"},
  };
}

// Each row's description is the failure message, so a mismatch names the record that rendered
// wrongly.
TEST(PrettyText, ModelRecords) {
  for (const PrettyCase& c : pretty_cases()) EXPECT_EQ(c.rendered, c.expected) << c.what;
}

}  // namespace
}  // namespace quellmoor::collect
