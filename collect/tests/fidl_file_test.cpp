// Parsed texts through the file model builder: the main roads, every error that parsed input
// reaches, and the values the builders convert.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quellmoor/collect/model.h"
#include "quellmoor/collect/model_error.h"
#include "quellmoor/parser/parse.h"

namespace quellmoor::collect {
namespace {

using Strings = List<Text>;

// The text parsed and built; a text the grammar refuses fails the test.
std::optional<Result<FileModel>> build(std::string_view text) {
  // parse returns nothing when the grammar refuses the text.
  std::optional<Publisher> tree = parser::parse(text);
  if (!tree) {
    // ADD_FAILURE records the failure without stopping the test. Returning nullopt lets callers
    // tell a parse failure apart from a build failure.
    ADD_FAILURE() << "does not parse:\n" << text;
    return std::nullopt;
  }
  // The builder is given its own std::string copy of the text.
  return SymblTable::create_symbol_table(std::string(text), *tree);
}

// On any failure it records the failure and returns an empty model. The size assertions that
// follow then fail cleanly instead of indexing into missing elements.
FileModel model_of(std::string_view text) {
  std::optional<Result<FileModel>> built = build(text);
  if (!built) return {};
  if (!*built) {
    ADD_FAILURE() << built->error().message() << "\nfrom:\n" << text;
    return {};
  }
  return std::move(**built);
}

// The two bracketed markers can never equal a builder message, so a wrong outcome shows up clearly
// in the comparison.
std::string message_of(std::string_view text) {
  std::optional<Result<FileModel>> built = build(text);
  if (!built) return "(does not parse)";
  if (*built) return "(built)";
  return built->error().message();
}

// The byte offset of the first occurrence of `piece`, in the same units as the model's positions.
std::uint32_t at(std::string_view text, std::string_view piece) {
  return static_cast<std::uint32_t>(text.find(piece));
}

// A file that takes every statement kind through the builder. Worked values: Playing = 0x2 becomes
// 2, Paused = 0b11 becomes 3, and Idle keeps no value.
TEST(FileModel, WholeFile) {
  const std::string text =
      "package org.example.demo // where it lives\n"
      "import model \"common.fidl\"\n"
      "import org.other.* from \"other.fidl\"\n"
      "import model \"\"\n"
      "<** @description: the player **>\n"
      "interface Player {\n"
      "    version { major 2 minor 1 }\n"
      "    attribute UInt8[] volume\n"
      "    /* a method */\n"
      "    method play {\n"
      "        in { String url\n UInt32 from_ms }\n"
      "        out { Boolean ok }\n"
      "    }\n"
      "    struct Track { String title\n a.b.Length [ ] parts }\n"
      "    typedef Ids is UInt16[]\n"
      "    enumeration State { Idle Playing = 0x2, Paused = 0b11 }\n"
      "}\n"
      "typeCollection Types {\n"
      "    enumeration Empty { }\n"
      "}\n";
  FileModel m = model_of(text);
  EXPECT_EQ(m.source_text, text);
  ASSERT_TRUE(m.package);
  EXPECT_EQ(m.package->path, (Strings{"org", "example", "demo"}));
  ASSERT_EQ(m.import_models.size(), 2u);
  EXPECT_EQ(m.import_models[0].file_path, "common.fidl");
  // An import of an empty path is kept as an empty string rather than dropped.
  EXPECT_EQ(m.import_models[1].file_path, "");
  ASSERT_EQ(m.namespaces.size(), 1u);
  // "org.other.*" is split at its dots, and the trailing "*" sets `wildcard` instead of becoming a
  // path part.
  EXPECT_EQ(m.namespaces[0].imports, (Strings{"org", "other"}));
  EXPECT_EQ(m.namespaces[0].from, "other.fidl");
  EXPECT_TRUE(m.namespaces[0].wildcard);

  ASSERT_EQ(m.interfaces.size(), 1u);
  const Interface& player = m.interfaces[0];
  EXPECT_EQ(player.name, "Player");
  // The interface span begins at the annotation block that precedes it and ends one past its
  // closing brace.
  EXPECT_EQ(player.start_position, at(text, "<**"));
  EXPECT_EQ(player.end_position, at(text, "}\ntypeCollection") + 1);
  ASSERT_EQ(player.annotations.size(), 1u);
  EXPECT_EQ(player.annotations[0].name, "description");
  // Contents keep the blanks between the colon and the closing "**>".
  EXPECT_EQ(player.annotations[0].contents, " the player ");
  ASSERT_TRUE(player.version);
  EXPECT_EQ(player.version->major, 2u);
  EXPECT_EQ(player.version->minor, 1u);
  EXPECT_EQ(player.version->start_position, at(text, "version"));
  EXPECT_EQ(player.version->end_position, at(text, "}\n    attribute") + 1);

  ASSERT_EQ(player.attributes.size(), 1u);
  EXPECT_EQ(player.attributes[0].name, "volume");
  // An attribute keeps its array suffix as part of type_n. Typedefs and fields below strip the
  // suffix and set is_array instead.
  EXPECT_EQ(player.attributes[0].type_n, "UInt8[]");

  ASSERT_EQ(player.methods.size(), 1u);
  const Method& play = player.methods[0];
  EXPECT_EQ(play.name, "play");
  ASSERT_EQ(play.input_parameters.size(), 2u);
  EXPECT_EQ(play.input_parameters[0].type_n, "String");
  EXPECT_EQ(play.input_parameters[0].name, "url");
  EXPECT_EQ(play.input_parameters[1].type_n, "UInt32");
  EXPECT_EQ(play.input_parameters[1].name, "from_ms");
  ASSERT_EQ(play.output_parameters.size(), 1u);
  EXPECT_EQ(play.output_parameters[0].name, "ok");

  ASSERT_EQ(player.structures.size(), 1u);
  const Structure& track = player.structures[0];
  EXPECT_EQ(track.name, "Track");
  ASSERT_EQ(track.contents.size(), 2u);
  EXPECT_EQ(track.contents[0].type_n, "String");
  EXPECT_FALSE(track.contents[0].is_array);
  EXPECT_EQ(track.contents[1].type_n, "a.b.Length");
  // "a.b.Length [ ]" counts as an array even with blanks inside the brackets.
  EXPECT_TRUE(track.contents[1].is_array);
  EXPECT_EQ(track.contents[1].name, "parts");
  EXPECT_EQ(track.contents[1].start_position, at(text, "a.b.Length"));
  // The blank before "}" is the declaration's own trailing blank.
  EXPECT_EQ(track.contents[1].end_position, at(text, "}\n    typedef"));

  ASSERT_EQ(player.typedefs.size(), 1u);
  EXPECT_EQ(player.typedefs[0].name, "Ids");
  EXPECT_EQ(player.typedefs[0].type_n, "UInt16");
  EXPECT_TRUE(player.typedefs[0].is_array);

  ASSERT_EQ(player.enumerations.size(), 1u);
  const Enumeration& state = player.enumerations[0];
  EXPECT_EQ(state.name, "State");
  ASSERT_EQ(state.values.size(), 3u);
  EXPECT_EQ(state.values[0].name, "Idle");
  // An enumerator written without "=" has no value at all, which is different from a value of 0.
  EXPECT_FALSE(state.values[0].value);
  EXPECT_EQ(state.values[1].value, 2u);
  EXPECT_EQ(state.values[2].value, 3u);

  ASSERT_EQ(m.type_collections.size(), 1u);
  EXPECT_EQ(m.type_collections[0].name, "Types");
  EXPECT_FALSE(m.type_collections[0].version);
  ASSERT_EQ(m.type_collections[0].enumerations.size(), 1u);
  // An enumeration with empty braces builds with an empty list of values.
  EXPECT_TRUE(m.type_collections[0].enumerations[0].values.empty());
}

// The comment line holds two non-ASCII letters that take two bytes each in UTF-8. Offsets are
// therefore counted in bytes, not characters.
TEST(FileModel, PositionsAreByteOffsets) {
  const std::string text = "package p\n// größer\ninterface I { }\n";
  FileModel m = model_of(text);
  ASSERT_EQ(m.interfaces.size(), 1u);
  EXPECT_EQ(m.interfaces[0].start_position, at(text, "interface"));
  // text.size() - 1 is the final newline, which lies one past the interface's closing brace.
  EXPECT_EQ(m.interfaces[0].end_position, text.size() - 1);
}

// The first line of each duplicate message, and the headings around the two renderings.
TEST(FileModel, Duplicates) {
  struct Case {
    std::string_view body;  // after "package p\n"
    std::string_view first_line;
    std::string_view headings;  // "First X" and "Second X" with the rendered type name
  };
  // Each `headings` value holds the two heading lines, split at '|'. Only the Interface message
  // ends its first line with '!'.
  const Case cases[] = {
      {"typeCollection T { enumeration E { A B A } }", "The Enum Value: 'A' already exists.",
       "First Enum Value\nEnumValue {|Second Enum Value\nEnumValue {"},
      {"interface I { enumeration E { }\nenumeration E { A } }",
       "The Enumeration: 'E' already exists.",
       "First Enum\nEnumeration {|Second Enum\nEnumeration {"},
      {"typeCollection T { struct S { }\nstruct S { } }", "The Struct: 'S' already exists.",
       "First Struct\nStructure {|Second Struct\nStructure {"},
      {"interface I { typedef D is UInt8\ntypedef D is UInt16 }",
       "The typedef: 'D' already exists.", "First typedef\nTypeDef {|Second typedef\nTypeDef {"},
      {"interface I { method m { }\nmethod m { in { UInt8 a } } }",
       "The Method: 'm' already exists.", "First Method\nMethod {|Second Method\nMethod {"},
      {"interface I { attribute UInt8 a\nattribute UInt16 a }",
       "The attribute: 'a' already exists.",
       "First Attribute\nAttribute {|Second Attribute\nAttribute {"},
      {"interface I { }\ninterface I { }", "The Interface: 'I' already exists!",
       "First Interface\nInterface {|Second Interface\nInterface {"},
      {"typeCollection T { }\ntypeCollection T { }", "The Type Collection: 'T' already exists.",
       "First Type Collection\nTypeCollection {|Second Type Collection\nTypeCollection {"},
  };
  for (const Case& c : cases) {
    // Each body follows a package line and is closed by a newline.
    std::string text = "package p\n";
    text.append(c.body).append("\n");
    const std::string message = message_of(text);
    // Only the first line is compared exactly; the renderings after it are checked by position.
    EXPECT_EQ(message.substr(0, message.find('\n')), c.first_line) << text;
    // Each heading stands on its own line, right before the rendering it names.
    std::string first_heading = "\n";
    std::string second_heading = "\n";
    first_heading.append(c.headings.substr(0, c.headings.find('|')));
    second_heading.append(c.headings.substr(c.headings.find('|') + 1));
    // The headings must appear in order, which shows the existing element is rendered before the
    // new one.
    const std::size_t first = message.find(first_heading);
    const std::size_t second = message.find(second_heading);
    EXPECT_NE(first, std::string::npos) << message;
    EXPECT_NE(second, std::string::npos) << message;
    EXPECT_LT(first, second) << message;
    // The second rendering is the last thing in the message, so the message ends with its closing
    // brace.
    EXPECT_EQ(message.back(), '}') << message;
  }
  // Fields and the parameters of one block only name the repeated field.
  EXPECT_EQ(message_of("package p\ntypeCollection T { struct S { UInt8 x\nUInt16 x } }\n"),
            "The Field: 'x' already exists!");
  EXPECT_EQ(message_of("package p\ninterface I { method m { out { UInt8 r\nBoolean r } } }\n"),
            "The Field: 'r' already exists!");
}

// The error holds the element already in the list first, then the refused one, each as built.
TEST(FileModel, DuplicateHoldsExistingThenNew) {
  // Offsets worked from the text: "package p\n" is 10 bytes and "typeCollection T {\n" is 19, so
  // the first typedef begins after 4 blanks at 33.
  const std::string text =
      "package p\n"
      "typeCollection T {\n"
      "    typedef A is UInt8\n"
      "    typedef A is UInt16[]\n"
      "}\n";
  std::optional<Result<FileModel>> built = build(text);
  // The text must parse, and the build must then fail.
  ASSERT_TRUE(built && !*built);
  const auto* duplicate = built->error().get_if<ModelError::DuplicateTypeDef>();
  ASSERT_NE(duplicate, nullptr) << built->error().message();
  // Each end is one past the statement's last byte: 33 + 18 for "typedef A is UInt8" gives 51, and
  // 56 + 21 for "typedef A is UInt16[]" gives 77.
  EXPECT_EQ(duplicate->first.start_position, 33u);
  EXPECT_EQ(duplicate->first.end_position, 51u);
  EXPECT_EQ(duplicate->first.type_n, "UInt8");
  EXPECT_EQ(duplicate->second.start_position, 56u);
  EXPECT_EQ(duplicate->second.end_position, 77u);
  EXPECT_EQ(duplicate->second.type_n, "UInt16");
  EXPECT_TRUE(duplicate->second.is_array);
}

// Each list is its own scope, and names compare as exact bytes.
TEST(FileModel, SameNamesInDifferentLists) {
  const std::string text =
      "package p\n"
      "interface X {\n"
      "    attribute UInt8 X\n"
      "    method X { in { UInt8 X } out { UInt8 X } }\n"
      "    struct X { UInt8 X }\n"
      "    typedef X is UInt8\n"
      "    enumeration X { X }\n"
      "    enumeration Y { X }\n"
      "    struct x { }\n"
      "}\n"
      "interface Z { method X { } }\n"
      "typeCollection X { struct X { } }\n";
  FileModel m = model_of(text);
  ASSERT_EQ(m.interfaces.size(), 2u);
  const Interface& x = m.interfaces[0];
  EXPECT_EQ(x.attributes.size(), 1u);
  ASSERT_EQ(x.methods.size(), 1u);
  EXPECT_EQ(x.methods[0].input_parameters.size(), 1u);
  EXPECT_EQ(x.methods[0].output_parameters.size(), 1u);
  ASSERT_EQ(x.structures.size(), 2u);
  EXPECT_EQ(x.structures[1].name, "x");
  EXPECT_EQ(x.typedefs.size(), 1u);
  EXPECT_EQ(x.enumerations.size(), 2u);
  EXPECT_EQ(m.interfaces[1].methods.size(), 1u);
  EXPECT_EQ(m.type_collections.size(), 1u);
}

// The pieces joined into one text (built by appending: GCC 12 warns falsely on "a" + string).
std::string join(std::initializer_list<std::string_view> pieces) {
  // Appends each piece in turn.
  std::string out;
  for (std::string_view piece : pieces) out.append(piece);
  return out;
}

// Long lists are checked as thoroughly as short ones, wherever the repeated name stands.
TEST(FileModel, DuplicatesInLongLists) {
  std::string fields;
  std::string values;
  for (int i = 0; i < 100; ++i) {
    fields.append("UInt8 f").append(std::to_string(i)).append("\n");
    values.append("V").append(std::to_string(i)).append("\n");
  }
  FileModel m = model_of(join({"package p\ntypeCollection T {\nstruct S {\n", fields,
                               "}\nenumeration E {\n", values, "}\n}\n"}));
  ASSERT_EQ(m.type_collections.size(), 1u);
  const List<VariableDeclaration>& built = m.type_collections[0].structures[0].contents;
  ASSERT_EQ(built.size(), 100u);
  EXPECT_EQ(built[99].name, "f99");
  EXPECT_EQ(m.type_collections[0].enumerations[0].values.size(), 100u);

  // A repeat of the first, the middle and the last name must each be caught.
  for (std::string_view repeated : {"0", "17", "99"}) {
    EXPECT_EQ(message_of(join({"package p\ntypeCollection T {\nstruct S {\n", fields, "UInt16 f",
                               repeated, "\n}\n}\n"})),
              join({"The Field: 'f", repeated, "' already exists!"}));
    // The repeated enumerator carries "= 1", so the two elements held in the error can be told
    // apart by value.
    std::optional<Result<FileModel>> refused =
        build(join({"package p\ntypeCollection T {\nenumeration E {\n", values, "V", repeated,
                    " = 1\n}\n}\n"}));
    ASSERT_TRUE(refused && !*refused);
    const auto* duplicate = refused->error().get_if<ModelError::DuplicateEnumValue>();
    ASSERT_NE(duplicate, nullptr) << refused->error().message();
    EXPECT_EQ(std::string_view(duplicate->first.name), join({"V", repeated}));
    EXPECT_FALSE(duplicate->first.value);
    EXPECT_EQ(duplicate->second.value, 1u);
  }
}

// The message is followed by the whole source text, whether or not the text ends with a newline.
TEST(FileModel, TypeCollectionWithoutName) {
  for (std::string text : {"package p\ntypeCollection {\n}\n", "package p\ntypeCollection { }"}) {
    EXPECT_EQ(message_of(text), "The Type collection requires a name\n" + text);
  }
  // The error comes before the duplicate check against an earlier unnamed collection.
  const std::string two = "package p\ntypeCollection T { }\ntypeCollection { }\n";
  // The unnamed collection is refused with the missing-name error even though a named collection
  // comes before it.
  EXPECT_EQ(message_of(two), "The Type collection requires a name\n" + two);
}

TEST(FileModel, Annotations) {
  // An annotation with a name but empty contents is refused with the same message as a missing
  // part.
  EXPECT_EQ(message_of("package p\ninterface I { <** @a:**> attribute UInt8 x }\n"),
            "This error means the program has a bug: Name and Contents should exist together");

  // One block can hold several annotations. Each annotation's contents run up to the next "@" or
  // to "**>", blanks and newline included.
  FileModel m = model_of(
      "package p\n"
      "interface I {\n"
      "    <** @see: one\n @see:two **>\n"
      "    method m { <** @lost: x **> in { <** @p: q **> UInt8 a } }\n"
      "}\n");
  ASSERT_EQ(m.interfaces.size(), 1u);
  ASSERT_EQ(m.interfaces[0].methods.size(), 1u);
  const Method& method = m.interfaces[0].methods[0];
  ASSERT_EQ(method.annotations.size(), 2u);
  EXPECT_EQ(method.annotations[0].name, "see");
  EXPECT_EQ(method.annotations[0].contents, " one\n ");
  EXPECT_EQ(method.annotations[1].name, "see");
  EXPECT_EQ(method.annotations[1].contents, "two ");
  EXPECT_TRUE(m.interfaces[0].annotations.empty());
  // The block before "in" is read by nothing; the one before the parameter belongs to it.
  ASSERT_EQ(method.input_parameters.size(), 1u);
  ASSERT_EQ(method.input_parameters[0].annotations.size(), 1u);
  EXPECT_EQ(method.input_parameters[0].annotations[0].name, "p");
}

// Enumerator values go through the same conversion as parse_integer, reached here from parsed
// text.
TEST(FileModel, EnumeratorValues) {
  struct Case {
    std::string_view written;
    std::optional<std::uint64_t> value;  // absent: the conversion fails with the written text
  };
  const Case cases[] = {
      {"0x1F", 31}, {"0b101", 5},
      {"+7", 7},    {"007", 7},
      {"0", 0},     {"18446744073709551615", UINT64_MAX},
      {"-1", {}},   {"1.5", {}},
      {"1e3", {}},  {"18446744073709551616", {}},
      {"+ 7", {}},
  };
  for (const Case& c : cases) {
    const std::string text =
        "package p\ntypeCollection T { enumeration E { A = " + std::string(c.written) + " } }\n";
    // An absent expected value means the build must fail, quoting the written text.
    if (c.value) {
      FileModel m = model_of(text);
      ASSERT_EQ(m.type_collections.size(), 1u) << text;
      EXPECT_EQ(m.type_collections[0].enumerations[0].values[0].value, c.value) << text;
    } else {
      EXPECT_EQ(message_of(text),
                "Could not convert '" + std::string(c.written) + "' to an Integer.");
    }
  }
}

// 4294967297 is 2^32 + 1 and is stored as 1, so a version part keeps only the low 32 bits of the
// converted number. A number past 2^64 - 1 still fails to convert.
TEST(FileModel, VersionNumbers) {
  FileModel m = model_of("package p\ninterface I { version { major 4294967297 minor 0 } }\n");
  ASSERT_EQ(m.interfaces.size(), 1u);
  EXPECT_EQ(m.interfaces[0].version->major, 1u);
  EXPECT_EQ(m.interfaces[0].version->minor, 0u);
  EXPECT_EQ(message_of(
                "package p\ntypeCollection T { version { major 18446744073709551616 minor 0 } }\n"),
            "Could not convert '18446744073709551616' to an Integer.");
}

// The package keeps the suffix "[ ]" inside its last path part. Typedefs strip the suffix even
// when a comment stands between the type and the brackets.
TEST(FileModel, ArraySuffixes) {
  FileModel m = model_of(
      "package a.b.c [ ]\n"
      "interface I {\n"
      "    attribute UInt8[] x\n"
      "    attribute UInt8 [] y\n"
      "    typedef T is Foo[]\n"
      "    typedef U is Foo /* c */ [ ]\n"
      "    struct S { Foo[] f\n a.b.C g }\n"
      "}\n");
  EXPECT_EQ(m.package->path, (Strings{"a", "b", "c [ ]"}));
  ASSERT_EQ(m.interfaces.size(), 1u);
  const Interface& i = m.interfaces[0];
  ASSERT_EQ(i.attributes.size(), 2u);
  EXPECT_EQ(i.attributes[0].type_n, "UInt8[]");
  EXPECT_EQ(i.attributes[1].type_n, "UInt8 []");
  ASSERT_EQ(i.typedefs.size(), 2u);
  for (const TypeDef& t : i.typedefs) {
    EXPECT_EQ(t.type_n, "Foo") << t.name;
    EXPECT_TRUE(t.is_array) << t.name;
  }
  ASSERT_EQ(i.structures.size(), 1u);
  const List<VariableDeclaration>& fields = i.structures[0].contents;
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].type_n, "Foo");
  EXPECT_TRUE(fields[0].is_array);
  EXPECT_EQ(fields[1].type_n, "a.b.C");
  EXPECT_FALSE(fields[1].is_array);
}

// Imports are never checked for repeats, unlike a second package statement; both copies of each
// import stay in the model.
TEST(FileModel, RepeatedImportsAreKept) {
  FileModel m = model_of(
      "package p\n"
      "import model \"a.fidl\"\n"
      "import model \"a.fidl\"\n"
      "import x.y.* from \"b.fidl\"\n"
      "import x.y.* from \"b.fidl\"\n");
  ASSERT_EQ(m.import_models.size(), 2u);
  EXPECT_EQ(m.import_models[1].file_path, "a.fidl");
  ASSERT_EQ(m.namespaces.size(), 2u);
  EXPECT_EQ(m.namespaces[1].imports, (Strings{"x", "y"}));
  EXPECT_EQ(m.namespaces[1].from, "b.fidl");
}

}  // namespace
}  // namespace quellmoor::collect
