/*
 * Checks the message text of every ModelError variant. Most duplicate variants carry both clashing
 * elements. Their message is a header quoting the name, then each element under a "First
 * …"/"Second …" line, in a multi-line form indented four spaces per level with trailing commas.
 * Other variants wrap one string, rule or IoError. message_cases builds the table, and the first
 * test uses each error's variant index to require that every alternative has a case.
 */
#include "quellmoor/collect/model_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace quellmoor::collect {
namespace {

using E = ModelError;

// Small elements whose pretty text is short enough to spell out in a table.
Annotation ann() {
  // Inside a Method it renders as a nested Annotation block with name "n" and contents "c".
  return Annotation{"n", "c"};
}

// label is streamed with a failure so a mismatch names its variant.
struct MessageCase {
  const char* label;
  ModelError error;
  std::string expected;
};

std::vector<MessageCase> message_cases() {
  // By its rendering in field_text, the fields are: positions 1 and 2, no annotations, type "T",
  // name "x", not an array. Nesting it in a Structure shows each level adding four spaces of
  // indent.
  VariableDeclaration field{1, 2, {}, "T", "x", false};
  const std::string field_text =
      "Structure {\n    start_position: 0,\n    end_position: 9,\n    annotations: [],\n"
      "    name: \"S\",\n    contents: [\n        VariableDeclaration {\n"
      "            start_position: 1,\n            end_position: 2,\n"
      "            annotations: [],\n            type_n: \"T\",\n            name: \"x\",\n"
      "            is_array: false,\n        },\n    ],\n}";
  // Renders an element at positions 0..9 with no annotations and name "N". The type-specific lines
  // in tail must already be indented and end in ",\n".
  auto plain = [](const char* type, const char* tail) {
    return std::string(type) + " {\n    start_position: 0,\n    end_position: 9,\n" +
           "    annotations: [],\n    name: \"N\",\n" + tail + "}";
  };
  // Only end_position and name are set. The other defaults render as version None and empty lists,
  // which matches plain.
  Interface iface;
  iface.end_position = 9;
  iface.name = "N";
  TypeCollection tc;
  tc.end_position = 9;
  tc.name = "N";
  // The two tails list their fields in different orders, and the rendering must follow each type's
  // own order.
  const char* iface_tail =
      "    version: None,\n    attributes: [],\n    structures: [],\n    typedefs: [],\n"
      "    methods: [],\n    enumerations: [],\n";
  const char* tc_tail =
      "    version: None,\n    typedefs: [],\n    structures: [],\n    enumerations: [],\n";

  std::vector<MessageCase> cases;
  // The rule prints as "typedef", without the enumerator's trailing underscore, followed by the
  // place where the node was met.
  cases.push_back({"UnexpectedNode", E::UnexpectedNode{"Interface::new", parser::Rule::typedef_},
                   "Unexpected Node: typedef in 'Interface::new'!"});
  // The file name is quoted and escaped: the apostrophe becomes \' and a non-UTF-8 byte becomes \x
  // with upper-case hex.
  cases.push_back({"CouldNotParseFile", E::CouldNotParseFile{"dir/it's\xff.fidl"},
                   "Could not parse file: \"dir/it\\'s\\xFF.fidl\""});
  // Unlike the file name above, the source string leaves the apostrophe unescaped. Only the double
  // quote and the newline are escaped.
  cases.push_back({"CouldNotParseSource", E::CouldNotParseSource{"package \"x'\ny"},
                   "Could not parse source string: \"package \\\"x'\\ny\""});
  // The wrapped IoError appears in its debug form, here the bare-kind Kind(OutOfMemory).
  cases.push_back({"CouldNotReadFile", E::CouldNotReadFile{IoError::out_of_memory()},
                   "Could not read file: Kind(OutOfMemory)"});
  cases.push_back(
      {"ProgramBug", E::ProgramBug{"Name and Contents should exist together"},
       "This error means the program has a bug: Name and Contents should exist together"});
  // Header punctuation differs by variant, "!" here but "." for Struct and others, and each is
  // pinned exactly.
  cases.push_back({"DuplicateInterface", E::DuplicateInterface{iface, iface},
                   "The Interface: 'N' already exists!\nFirst Interface\n" +
                       plain("Interface", iface_tail) + "\nSecond Interface\n" +
                       plain("Interface", iface_tail)});
  cases.push_back({"DuplicateField", E::DuplicateField{"x"}, "The Field: 'x' already exists!"});
  // Nested elements sit at eight spaces and their closing brace at four, with a comma after each
  // list item.
  cases.push_back(
      {"DuplicateStructure",
       E::DuplicateStructure{Structure{0, 9, {}, "S", {field}}, Structure{0, 9, {}, "S", {field}}},
       "The Struct: 'S' already exists.\nFirst Struct\n" + field_text + "\nSecond Struct\n" +
           field_text});
  cases.push_back(
      {"DuplicateAttribute",
       E::DuplicateAttribute{Attribute{0, 9, {}, "N", "A"}, Attribute{0, 9, {}, "N", "B"}},
       "The attribute: 'N' already exists.\nFirst Attribute\n" +
           plain("Attribute", "    type_n: \"A\",\n") + "\nSecond Attribute\n" +
           plain("Attribute", "    type_n: \"B\",\n")});
  cases.push_back(
      {"DuplicateTypeDef",
       E::DuplicateTypeDef{TypeDef{0, 9, {}, "N", "A", false}, TypeDef{0, 9, {}, "N", "A", true}},
       "The typedef: 'N' already exists.\nFirst typedef\n" +
           plain("TypeDef", "    type_n: \"A\",\n    is_array: false,\n") + "\nSecond typedef\n" +
           plain("TypeDef", "    type_n: \"A\",\n    is_array: true,\n")});
  // The header joins major and minor with a dot, and a missing part prints as None, so major 2
  // with no minor gives '2.None'. A present part renders as Some( with the value on its own line.
  cases.push_back({"DuplicateVersion", E::DuplicateVersion{Version{3, 4, 2, std::nullopt}},
                   "The Version: '2.None' already exists.\nVersion {\n    start_position: 3,\n"
                   "    end_position: 4,\n    major: Some(\n        2,\n    ),\n"
                   "    minor: None,\n}"});
  cases.push_back(
      {"DuplicateMethod",
       E::DuplicateMethod{Method{0, 9, {}, "N", {}, {}}, Method{0, 9, {ann()}, "N", {}, {}}},
       "The Method: 'N' already exists.\nFirst Method\n" +
           plain("Method", "    input_parameters: [],\n    output_parameters: [],\n") +
           "\nSecond Method\nMethod {\n    start_position: 0,\n    end_position: 9,\n"
           "    annotations: [\n        Annotation {\n            name: \"n\",\n"
           "            contents: \"c\",\n        },\n    ],\n    name: \"N\",\n"
           "    input_parameters: [],\n    output_parameters: [],\n}"});
  // The header joins the path with dots, and a Package renders with only its path.
  cases.push_back({"DuplicatePackage", E::DuplicatePackage{Package{{"org", "example"}}},
                   "The Package: 'org.example' already exists.\nPackage {\n    path: [\n"
                   "        \"org\",\n        \"example\",\n    ],\n}"});
  cases.push_back(
      {"DuplicateEnumeration",
       E::DuplicateEnumeration{Enumeration{0, 9, {}, "N", {}}, Enumeration{0, 9, {}, "N", {}}},
       "The Enumeration: 'N' already exists.\nFirst Enum\n" +
           plain("Enumeration", "    values: [],\n") + "\nSecond Enum\n" +
           plain("Enumeration", "    values: [],\n")});
  // The text is copied into the quotes as given.
  cases.push_back({"CouldNotConvertInteger", E::CouldNotConvertInteger{"18446744073709551616"},
                   "Could not convert '18446744073709551616' to an Integer."});
  // A zero value prints as Some(0), not None, so a value of zero stays distinct from no value.
  cases.push_back(
      {"DuplicateEnumValue",
       E::DuplicateEnumValue{EnumValue{0, 9, {}, "N", std::nullopt}, EnumValue{0, 9, {}, "N", 0u}},
       "The Enum Value: 'N' already exists.\nFirst Enum Value\n" +
           plain("EnumValue", "    value: None,\n") + "\nSecond Enum Value\n" +
           plain("EnumValue", "    value: Some(\n        0,\n    ),\n")});
  cases.push_back({"DuplicateTypeCollection", E::DuplicateTypeCollection{tc, tc},
                   "The Type Collection: 'N' already exists.\nFirst Type Collection\n" +
                       plain("TypeCollection", tc_tail) + "\nSecond Type Collection\n" +
                       plain("TypeCollection", tc_tail)});
  // The source follows the header after a newline, unquoted and unescaped, unlike
  // CouldNotParseSource.
  cases.push_back({"TypeCollectionNameRequired",
                   E::TypeCollectionNameRequired{"package p\ntypeCollection { }\n"},
                   "The Type collection requires a name\npackage p\ntypeCollection { }\n"});
  return cases;
}

TEST(ModelErrorMessage, OneRenderingPerVariant) {
  std::vector<MessageCase> cases = message_cases();
  // Sized by the variant count. A variant with no case leaves its slot false and fails with its
  // index, but two cases for the same variant go unnoticed.
  std::vector<bool> seen(std::variant_size_v<ModelError::Variant>);
  for (const MessageCase& c : cases) {
    EXPECT_EQ(c.error.message(), c.expected) << c.label;
    seen[c.error.index()] = true;
  }
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << "no case for variant " << i;
}

TEST(ModelErrorMessage, AppendsToExistingText) {
  std::string out = "> ";
  // append_message adds to the end of existing text without clearing it.
  ModelError(E::DuplicateField{"x"}).append_message(out);
  EXPECT_EQ(out, "> The Field: 'x' already exists!");
}

// Uses realistic positions to show the full two-element layout, with no blank line between the
// blocks.
TEST(ModelErrorMessage, DuplicateTypeDefExample) {
  ModelError e = E::DuplicateTypeDef{TypeDef{42, 61, {}, "A", "UInt8", false},
                                     TypeDef{66, 86, {}, "A", "UInt16", false}};
  EXPECT_EQ(e.message(),
            "The typedef: 'A' already exists.\n"
            "First typedef\n"
            "TypeDef {\n"
            "    start_position: 42,\n"
            "    end_position: 61,\n"
            "    annotations: [],\n"
            "    name: \"A\",\n"
            "    type_n: \"UInt8\",\n"
            "    is_array: false,\n"
            "}\n"
            "Second typedef\n"
            "TypeDef {\n"
            "    start_position: 66,\n"
            "    end_position: 86,\n"
            "    annotations: [],\n"
            "    name: \"A\",\n"
            "    type_n: \"UInt16\",\n"
            "    is_array: false,\n"
            "}");
}

// Each IoError form appears in its debug text, so OS errors show the code, the kind and the system
// message.
TEST(ModelErrorMessage, CouldNotReadFileExamples) {
  const std::pair<IoError, std::string_view> cases[] = {
      {IoError::os(ENOENT),
       R"(Could not read file: Os { code: 2, kind: NotFound, message: "No such file or directory" })"},
      {IoError::os(EISDIR),
       R"(Could not read file: Os { code: 21, kind: IsADirectory, message: "Is a directory" })"},
      {IoError::nul_in_file_name(),
       R"(Could not read file: Error { kind: InvalidInput, message: "file name contained an unexpected NUL byte" })"},
      {IoError::invalid_utf8(),
       R"(Could not read file: Error { kind: InvalidData, message: "stream did not contain valid UTF-8" })"},
  };
  for (const auto& [io, expected] : cases) {
    EXPECT_EQ(ModelError(E::CouldNotReadFile{io}).message(), expected);
  }
}

TEST(ModelErrorMessage, VersionWithoutParts) {
  // Both parts are absent, so the header reads None.None. Only its first 33 characters are
  // compared.
  EXPECT_EQ(ModelError(E::DuplicateVersion{Version{}}).message().substr(0, 33),
            "The Version: 'None.None' already ");
}

}  // namespace
}  // namespace quellmoor::collect
