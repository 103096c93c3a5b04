// Whole texts through parse: the declaration rules, the failure line, spans and their strings, and
// the real corpus. Nesting and size limits: parse_hostile_test.cpp.
#include "quellmoor/parser/parse.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "testing.h"

namespace quellmoor::parser {
namespace {

using testing::print_children;

// One parse run: the tree when parse succeeds, an empty optional when it fails, and every byte
// that reached descriptor 1 meanwhile. A successful run is expected to leave fd1 empty.
struct Outcome {
  std::optional<Publisher> tree;
  std::string fd1;  // what parse wrote to file descriptor 1
};

// What run() writes to file descriptor 1, read back before the stdio buffer of standard output is
// flushed: output that went through stdio would still sit in that buffer.
template <class Run>
std::string capture_fd1(Run run) {
  // Flushes first so that output already buffered by stdio goes to the real standard output, not
  // into the capture.
  std::fflush(stdout);
  // The capture target is a temporary file, so the bytes can be read back with pread and the file
  // disappears at fclose.
  std::FILE* capture = std::tmpfile();
  // Keeps a duplicate of the real descriptor 1 so that it can be put back after run.
  int saved = ::dup(1);
  ::dup2(::fileno(capture), 1);
  // From here until the second dup2, anything written to descriptor 1, by write or by a stdio
  // flush, lands in the temporary file.
  run();
  std::string written;
  char buffer[256];
  // pread reads at an explicit offset, the count already collected, so it starts at 0 whatever
  // position the writes left. After 256 bytes the next read starts at 256. The loop ends on 0 (end
  // of file) or on an error.
  for (ssize_t n; (n = ::pread(::fileno(capture), buffer, sizeof buffer,
                               static_cast<off_t>(written.size()))) > 0;) {
    // Appends only the n bytes pread reported, never the whole buffer.
    written.append(buffer, static_cast<std::size_t>(n));
  }
  // This flush happens after the read-back, while descriptor 1 still points at the capture. Text
  // that run left in the stdio buffer is therefore discarded with the temporary file. It is
  // neither counted in written nor shown on the real output.
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  // Closing the stream deletes the temporary file. The saved descriptor has already been restored
  // and closed.
  std::fclose(capture);
  return written;
}

// Runs parse on text under capture_fd1. The tree and the failure output are kept apart for the
// caller to compare.
Outcome parse_capturing(std::string_view text) {
  Outcome out;
  // The lambda captures out by reference, so the parse result is stored in the same Outcome whose
  // fd1 receives the capture.
  out.fd1 = capture_fd1([&] { out.tree = parse(text); });
  return out;
}

// The cleaned tree printed, or the failure line.
std::string result_of(std::string_view text) {
  // Returns the printed tree on success, or the raw failure output on failure, so one expected
  // string covers both kinds of case in kTexts.
  Outcome out = parse_capturing(text);
  // On failure the failure line itself, with its trailing newline, is the result.
  if (!out.tree) return out.fd1;
  // A text that parses must print nothing to descriptor 1.
  EXPECT_EQ(out.fd1, "") << text;
  // Prints the children of node 0, the outer root, so the result starts at the Grammar node that
  // spans the text.
  return print_children(*out.tree, 0);
}

// One whole input text and the exact string result_of must give for it.
struct TextCase {
  std::string_view text;
  std::string_view result;
};

// Each tree is printed as (rule start end children...), with half-open byte offsets into the text.
// For example, in "package a.b" the type_ref 8 11 covers the three bytes "a.b". The package node
// stops at 11 even when a trailing newline stretches Grammar to 12. Every failing text expects its
// failure line byte for byte, trailing newline included.
const TextCase kTexts[] = {
    // What a file is made of.
    {"", "Failed with : (false, 0)\n"},
    {"// only\n/* c */\n", "Failed with : (false, 0)\n"},
    {"\xEF\xBB\xBFpackage a\n", "Failed with : (false, 0)\n"},
    {"package a.b", "(Grammar 0 11 (package 0 11 (type_ref 8 11)))"},
    {"package a.b\n", "(Grammar 0 12 (package 0 11 (type_ref 8 11)))"},
    {"package a.b\npackage c\n", "Failed with : (true, 12)\n"},
    {"package\na\n", "Failed with : (false, 0)\n"},
    {"/* head */\npackage a\n// between\ninterface I {}\n",
     "(Grammar 0 47 (multiline_comment 0 10) (package 11 20 (type_ref 19 20)) (comment 21 31) "
     "(interface 32 46 (variable_name 42 43) (open_bracket 44 45) (close_bracket 45 46)))"},
    {"package a\ninterface I { }\n",
     "(Grammar 0 26 (package 0 9 (type_ref 8 9)) (interface 10 25 (variable_name 20 21) "
     "(open_bracket 22 23) (close_bracket 24 25)))"},
    {"package a\ninterface I { }\n}", "Failed with : (true, 26)\n"},
    {"package a\ninterface\nI { }\n",
     "(Grammar 0 26 (package 0 9 (type_ref 8 9)) (interface 10 25 (variable_name 20 21) "
     "(open_bracket 22 23) (close_bracket 24 25)))"},
    {"package a\ninterfaceX {}\n",
     "(Grammar 0 24 (package 0 9 (type_ref 8 9)) (interface 10 23 (variable_name 19 20) "
     "(open_bracket 21 22) (close_bracket 22 23)))"},
    // Imports.
    {"package a\nimport model \"x.fidl\"\nimport b.c.* from \"y.fidl\" // n\n",
     "(Grammar 0 64 (package 0 9 (type_ref 8 9)) (import_model 10 31 (file_path 23 31)) "
     "(import_namespace 32 63 (type_ref 39 42) (wildcard 42 44) (file_path 50 58) "
     "(comment 59 63)))"},
    {"package a\nimport model.x.* from \"m\"\nimport models.* from \"n\"\n",
     "(Grammar 0 61 (package 0 9 (type_ref 8 9)) (import_namespace 10 35 (type_ref 17 24) "
     "(wildcard 24 26) (file_path 32 35)) (import_namespace 36 60 (type_ref 43 49) "
     "(wildcard 49 51) (file_path 57 60)))"},
    {"package a\nimport a.b from \"x\"\n", "Failed with : (true, 10)\n"},
    {"package a\ninterface I { }\nimport model \"x.fidl\"\n", "Failed with : (true, 26)\n"},
    // Versions.
    {"package a\ninterface I { version { major 1 minor 0 } }\n",
     "(Grammar 0 54 (package 0 9 (type_ref 8 9)) (interface 10 53 (variable_name 20 21) "
     "(open_bracket 22 23) (version 24 52 (open_bracket 32 33) (major 34 42 (digits 40 41)) "
     "(minor 42 50 (digits 48 49)) (close_bracket 50 51)) (close_bracket 52 53)))"},
    {"package a\ninterface I { method m {} version { major 1 minor 0 } }\n",
     "Failed with : (true, 10)\n"},
    {"package a\ninterface I { version { minor 0 major 1 } }\n", "Failed with : (true, 10)\n"},
    {"package a\ninterface I { version { major 0x1 minor 0 } }\n", "Failed with : (true, 10)\n"},
    // Type collections.
    {"package a\ntypeCollection {\n}\n",
     "(Grammar 0 29 (package 0 9 (type_ref 8 9)) (type_collection 10 28 (open_bracket 25 26) "
     "(close_bracket 27 28)))"},
    {"package a\ntypeCollection T\n{ typedef A is B }\n",
     "(Grammar 0 46 (package 0 9 (type_ref 8 9)) (type_collection 10 45 (variable_name 25 26) "
     "(open_bracket 27 28) (typedef 29 44 (type_dec 37 38) (type_ref 42 43)) "
     "(close_bracket 44 45)))"},
    {"package a\ntypeCollection\nT { }\n", "Failed with : (true, 10)\n"},
    // Methods.
    {"package a\ninterface I { method m { in { UInt8 a } out { UInt8 b } } }\n",
     "(Grammar 0 70 (package 0 9 (type_ref 8 9)) (interface 10 69 (variable_name 20 21) "
     "(open_bracket 22 23) (method 24 68 (variable_name 31 32) (open_bracket 33 34) "
     "(input_params 35 50 (open_bracket 38 39) (variable_declaration 40 48 (type_ref 40 45) "
     "(variable_name 46 47)) (close_bracket 48 49)) (output_params 50 66 (open_bracket 54 55) "
     "(variable_declaration 56 64 (type_ref 56 61) (variable_name 62 63)) (close_bracket 64 65)) "
     "(close_bracket 66 67)) (close_bracket 68 69)))"},
    {"package a\ninterface I { method m { out { UInt8 b } in { UInt8 a } } }\n",
     "Failed with : (true, 10)\n"},
    {"package a\ninterface I { method m { in{ UInt8 a }\n} }\n",
     "(Grammar 0 53 (package 0 9 (type_ref 8 9)) (interface 10 52 (variable_name 20 21) "
     "(open_bracket 22 23) (method 24 51 (variable_name 31 32) (open_bracket 33 34) "
     "(input_params 35 48 (open_bracket 37 38) (variable_declaration 39 47 (type_ref 39 44) "
     "(variable_name 45 46)) (close_bracket 47 48)) (close_bracket 49 50)) "
     "(close_bracket 51 52)))"},
    // Attributes.
    {"package a\ninterface I {\nattribute UInt8 x\n}\n",
     "(Grammar 0 44 (package 0 9 (type_ref 8 9)) (interface 10 43 (variable_name 20 21) "
     "(open_bracket 22 23) (attribute 24 41 (type_ref 34 39) (variable_name 40 41)) "
     "(close_bracket 42 43)))"},
    {"package a\ninterface I {\nattribute UInt8 x readonly\n}\n", "Failed with : (true, 10)\n"},
    {"package a\ninterface I {\nattribute UInt8[] x\nattribute UInt8 [] y\n}\n",
     "(Grammar 0 67 (package 0 9 (type_ref 8 9)) (interface 10 66 (variable_name 20 21) "
     "(open_bracket 22 23) (attribute 24 43 (type_ref 34 41 (array 39 41)) "
     "(variable_name 42 43)) (attribute 44 64 (type_ref 54 62 (array 59 62)) "
     "(variable_name 63 64)) (close_bracket 65 66)))"},
    // Enumerations.
    {"package a\ntypeCollection T {\nenumeration E { A = 1, B, C = 0x10 }\n}\n",
     "(Grammar 0 68 (package 0 9 (type_ref 8 9)) (type_collection 10 67 (variable_name 25 26) "
     "(open_bracket 27 28) (enumeration 29 65 (type_dec 41 42) (open_bracket 43 44) "
     "(enum_value 45 52 (variable_name 45 46) (number 49 50 (integer 49 50 (digits 49 50)))) "
     "(enum_value 52 55 (variable_name 52 53)) (enum_value 55 64 (variable_name 55 56) "
     "(number 59 63 (hex 59 63))) (close_bracket 64 65)) (close_bracket 66 67)))"},
    {"package a\ntypeCollection T {\nenumeration E { A = }\n}\n", "Failed with : (true, 10)\n"},
    {"package a\ntypeCollection T {\nenumeration E {\nA = -1\nB = 1.5\nC = 0b11\nD = 1e3\n}\n}\n",
     "(Grammar 0 81 (package 0 9 (type_ref 8 9)) (type_collection 10 80 (variable_name 25 26) "
     "(open_bracket 27 28) (enumeration 29 78 (type_dec 41 42) (open_bracket 43 44) "
     "(enum_value 45 51 (variable_name 45 46) (number 49 51 (integer 49 51 (sign 49 50) "
     "(digits 50 51)))) (enum_value 52 59 (variable_name 52 53) (number 56 59 (float 56 59 "
     "(digits 56 57) (fraction 57 59 (digits 58 59))))) (enum_value 60 68 (variable_name 60 61) "
     "(number 64 68 (binary 64 68))) (enum_value 69 76 (variable_name 69 70) (number 73 76 "
     "(integer 73 76 (digits 73 74) (exponent 74 76 (integer 75 76 (digits 75 76)))))) "
     "(close_bracket 77 78)) (close_bracket 79 80)))"},
    // Structures.
    {"package a\ntypeCollection T {\nstruct S {\nUInt8 a\nUInt16 b\n}\n}\n",
     "(Grammar 0 61 (package 0 9 (type_ref 8 9)) (type_collection 10 60 (variable_name 25 26) "
     "(open_bracket 27 28) (structure 29 58 (type_dec 36 37) (open_bracket 38 39) "
     "(variable_declaration 40 47 (type_ref 40 45) (variable_name 46 47)) "
     "(variable_declaration 48 56 (type_ref 48 54) (variable_name 55 56)) "
     "(close_bracket 57 58)) (close_bracket 59 60)))"},
    {"package a\ntypeCollection T {\nstruct S {\nUInt8\na\n}\n}\n",
     "(Grammar 0 52 (package 0 9 (type_ref 8 9)) (type_collection 10 51 (variable_name 25 26) "
     "(open_bracket 27 28) (structure 29 49 (type_dec 36 37) (open_bracket 38 39) "
     "(variable_declaration 40 47 (type_ref 40 45) (variable_name 46 47)) "
     "(close_bracket 48 49)) (close_bracket 50 51)))"},
    {"package a\ntypeCollection T {\nstructure Foo {\n}\n}\n", "Failed with : (true, 10)\n"},
    {"package a\ntypeCollection T {\nstructP { }\n}\n",
     "(Grammar 0 43 (package 0 9 (type_ref 8 9)) (type_collection 10 42 (variable_name 25 26) "
     "(open_bracket 27 28) (structure 29 40 (type_dec 35 36) (open_bracket 37 38) "
     "(close_bracket 39 40)) (close_bracket 41 42)))"},
    // Annotations.
    {"package a\n<** @description: a b @details: c **>\ninterface I {}\n",
     "(Grammar 0 63 (package 0 9 (type_ref 8 9)) (interface 10 62 (annotation_block 10 48 "
     "(annotation 14 32 (annotation_name 15 26) (annotation_content 27 32)) "
     "(annotation 32 44 (annotation_name 33 40) (annotation_content 41 44))) "
     "(variable_name 58 59) (open_bracket 60 61) (close_bracket 61 62)))"},
    {"package a\ninterface I {\n<** @a:**>\nattribute UInt8 x\n}\n",
     "(Grammar 0 55 (package 0 9 (type_ref 8 9)) (interface 10 54 (variable_name 20 21) "
     "(open_bracket 22 23) (attribute 24 52 (annotation_block 24 35 (annotation 28 31 "
     "(annotation_name 29 30))) (type_ref 45 50) (variable_name 51 52)) (close_bracket 53 54)))"},
    {"package a\ninterface I {\n<** @a: one @ two **>\nattribute UInt8 x\n}\n",
     "Failed with : (true, 10)\n"},
    {"package a\ninterface I {\n<** **>\nattribute UInt8 x\n}\n", "Failed with : (true, 10)\n"},
    {"package a\n<** @a: x **>\nimport model \"x\"\n", "Failed with : (true, 10)\n"},
    // Where comments after a statement land.
    {"package a // note\n", "(Grammar 0 18 (package 0 17 (type_ref 8 9) (comment 10 17)))"},
    {"package a /* note */\n",
     "(Grammar 0 21 (package 0 10 (type_ref 8 9)) (multiline_comment 10 20))"},
    {"package a\ninterface I {\nattribute UInt8 x // n\n}\n",
     "(Grammar 0 49 (package 0 9 (type_ref 8 9)) (interface 10 48 (variable_name 20 21) "
     "(open_bracket 22 23) (attribute 24 46 (type_ref 34 39) (variable_name 40 41) "
     "(comment 42 46)) (close_bracket 47 48)))"},
    {"package a\ninterface I {\nattribute UInt8 x /* n */\n}\n",
     "(Grammar 0 52 (package 0 9 (type_ref 8 9)) (interface 10 51 (variable_name 20 21) "
     "(open_bracket 22 23) (attribute 24 42 (type_ref 34 39) (variable_name 40 41)) "
     "(multiline_comment 42 49) (close_bracket 50 51)))"},
    {"package a\ntypeCollection T {\ntypedef A is UInt8 /* n */\n}\n",
     "(Grammar 0 58 (package 0 9 (type_ref 8 9)) (type_collection 10 57 (variable_name 25 26) "
     "(open_bracket 27 28) (typedef 29 48 (type_dec 37 38) (type_ref 42 47)) "
     "(multiline_comment 48 55) (close_bracket 56 57)))"},
    {"package a\ntypeCollection T {\nenumeration E {\nA /* n */\nB, /* m */\n}\n}\n",
     "(Grammar 0 70 (package 0 9 (type_ref 8 9)) (type_collection 10 69 (variable_name 25 26) "
     "(open_bracket 27 28) (enumeration 29 67 (type_dec 41 42) (open_bracket 43 44) "
     "(enum_value 45 54 (variable_name 45 46) (multiline_comment 47 54)) "
     "(enum_value 55 58 (variable_name 55 56)) (multiline_comment 58 65) (close_bracket 66 67)) "
     "(close_bracket 68 69)))"},
    {"package a\n<** @a: x **> // c\ninterface I {}\n",
     "(Grammar 0 44 (package 0 9 (type_ref 8 9)) (interface 10 43 (annotation_block 10 29 "
     "(annotation 14 20 (annotation_name 15 16) (annotation_content 17 20)) (comment 24 28)) "
     "(variable_name 39 40) (open_bracket 41 42) (close_bracket 42 43)))"},
};

// Streams the input text with a failing comparison, so the broken case can be told apart among the
// table's many entries.
TEST(Parse, TextsGiveTheirTreeOrTheFailureLine) {
  for (const TextCase& c : kTexts) EXPECT_EQ(result_of(c.text), c.result) << c.text;
}

// Checks that the failure line reaches descriptor 1 directly rather than through stdio.
// capture_fd1 reads back before flushing, so only bytes written past the stdio buffer appear in
// written.
TEST(Parse, FailureLineGoesStraightToFileDescriptorOne) {
  std::optional<Publisher> tree;
  std::string written = capture_fd1([&] {
    // This text has no newline and is never flushed inside run. It stays in the stdio buffer and
    // so is absent from written.
    std::fputs("held by stdio ", stdout);
    // "package a\n}" fails. The expected line below is exactly what parse wrote for it.
    tree = parse("package a\n}");
  });
  // A failed parse yields no tree at all, not a partial one.
  EXPECT_FALSE(tree.has_value());
  EXPECT_EQ(written, "Failed with : (true, 10)\n");
}

// Walks a cleaned tree: every kept node is a non-empty span within its parent, its children
// follow one another in text order, and get_string_view returns exactly its bytes.
void check_tree(const Publisher& tree, std::string_view text, NodeIndex index) {
  // Checks one node of the cleaned tree, then recurses into its children in the order children()
  // yields them.
  const Node& node = tree.get_node(index);
  // Only matched nodes may survive cleaning.
  ASSERT_TRUE(node.ok);
  // Strictly less: a kept node may not be an empty span.
  ASSERT_LT(node.start, node.end);
  // get_string_view must return exactly the bytes substr gives for the same half-open span.
  ASSERT_EQ(get_string_view(node.start, node.end, text),
            text.substr(node.start, node.end - node.start));
  // at holds where the previous sibling ended. It starts at the parent's start, so the first child
  // may not begin before its parent.
  Offset at = node.start;
  for (NodeIndex child : tree.children(index)) {
    const Node& c = tree.get_node(child);
    // Less-or-equal, so siblings may touch (end of one equal to start of the next) but not overlap
    // or go backwards.
    ASSERT_LE(at, c.start) << rule_name(c.rule) << " under " << rule_name(node.rule);
    // Every child ends inside its parent's span.
    ASSERT_LE(c.end, node.end) << rule_name(c.rule) << " under " << rule_name(node.rule);
    // The next sibling is measured from this child's end, not from its start.
    at = c.end;
    check_tree(tree, text, child);
  }
}

// Checks the shape of a successful parse. Node 0 is a Grammar root of end 0 with exactly one
// child, the Grammar that spans the whole text, and that subtree must pass check_tree.
void check_parsed(const Publisher& tree, std::string_view text) {
  const Node& root = tree.get_node(0);
  EXPECT_EQ(root.rule, Rule::Grammar);
  // The outer root itself spans nothing. Only its child carries the text's extent.
  EXPECT_EQ(root.end, 0u);
  NodeIndex grammar = tree.first_child(0);
  // Counts by iterating children(0), so a second top-level child would be caught.
  EXPECT_EQ(std::distance(tree.children(0).begin(), tree.children(0).end()), 1);
  EXPECT_EQ(tree.get_node(grammar).rule, Rule::Grammar);
  // The inner Grammar must reach the last byte. For example, a 12-byte text needs end 12.
  EXPECT_EQ(tree.get_node(grammar).end, text.size());
  check_tree(tree, text, grammar);
}

// One text that mixes multibyte UTF-8 in comments and annotations, CRLF line ends in the last
// block, and comments in many positions. Every span and its string must hold together.
TEST(Parse, SpansOfAFullFileAndTheirStrings) {
  const std::string text =
      "// Größe\npackage org.example // top\nimport model \"a/b.fidl\"\n"
      "<** @description: Temperatur in °C\n  @author: me **>\n"
      "interface Climate {\n  version { major 1 minor 2 }\n"
      "  attribute Int16[] zones /* list */\n"
      "  method set { in { /* x */ Int16 value } out { Boolean done } }\n"
      "  enumeration Mode { AUTO = 0x1, MANUAL /* m */ }\n}\n"
      "typeCollection Types {\r\n  typedef Id is UInt32 // id\r\n  struct P { UInt8 a }\r\n}\r\n";
  Outcome out = parse_capturing(text);
  // Shows the failure line if this text is refused.
  ASSERT_TRUE(out.tree.has_value()) << out.fd1;
  check_parsed(*out.tree, text);
  // An empty span inside the text is accepted and gives an empty string.
  EXPECT_EQ(get_string_view(3, 3, text), "");
}

// get_string_view accepts any span that lies within the text and does not cut apart the two
// escaped bytes at 1..3. Every other span aborts with a message containing "internal fault".
TEST(GetStringView, OutsideItsPreconditionIsAnInternalFault) {
  const std::string text = "a\xC3\xA9z";
  // The span covering both escaped bytes is accepted and returns them.
  EXPECT_EQ(get_string_view(1, 3, text), "\xC3\xA9");
  // An empty span at the very end, with start and end equal to the size, is allowed.
  EXPECT_EQ(get_string_view(4, 4, text), "");
  // A start after the end aborts.
  EXPECT_DEATH(get_string_view(2, 1, text), "internal fault");
  // An end beyond the text's four bytes aborts.
  EXPECT_DEATH(get_string_view(0, 5, text), "internal fault");
  // This span ends between the two escaped bytes, so it aborts.
  EXPECT_DEATH(get_string_view(2, 3, text), "internal fault");
  // This span also ends between the two escaped bytes, so it aborts.
  EXPECT_DEATH(get_string_view(0, 2, text), "internal fault");
}

// The pinned outcomes of the real corpus (tools/pin_corpus.py writes them): where the corpus is
// and, for each file below it, what loading it gives.
struct CorpusTable {
  // The corpus root, taken from the table's "corpus " line relative to the source directory. It
  // stays empty if no such line exists.
  std::filesystem::path dir;
  // Keyed by the file's path relative to dir with '/' separators. The value is the outcome text
  // without a trailing newline.
  std::map<std::string, std::string> outcomes;
};

// Reads the table line by line. Blank lines and lines starting with '#' are skipped. A "corpus "
// line sets dir. Any other line is split at its first tab into name and outcome. Lines without a
// tab are ignored.
CorpusTable read_corpus_table() {
  CorpusTable table;
  // If the file cannot be opened, the loop reads nothing and the table comes back empty. The
  // corpus test turns that into a failure.
  std::ifstream in(QUELLMOOR_SOURCE_DIR "/tools/data/corpus-outcomes.txt");
  const std::string_view corpus = "corpus ";
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    // rfind with position 0 is a prefix test: it matches only where "corpus " starts the line.
    if (line.rfind(corpus, 0) == 0) {
      // A later "corpus " line replaces an earlier one.
      table.dir = std::filesystem::path(QUELLMOOR_SOURCE_DIR) / line.substr(corpus.size());
    } else if (std::size_t tab = line.find('\t'); tab != std::string::npos) {
      // emplace does not overwrite, so if a name appears twice the first row wins.
      table.outcomes.emplace(line.substr(0, tab), line.substr(tab + 1));
    }
  }
  return table;
}

TEST(Corpus, EveryRealFileGivesItsPinnedParseOutcome) {
  const CorpusTable table = read_corpus_table();
  // An empty table means the table file is missing or unreadable. That fails instead of passing
  // with nothing checked.
  ASSERT_FALSE(table.outcomes.empty());
  if (!std::filesystem::is_directory(table.dir)) {
    // CI lays the corpus beside the project: missing there, it would let every change pass.
    const char* ci = std::getenv("CI");
    // An unset or empty CI variable counts as not on CI. FAIL returns from the test, so the skip
    // below is not reached.
    if (ci != nullptr && *ci != '\0') FAIL() << "no corpus at " << table.dir << " (CI is set)";
    GTEST_SKIP() << "no corpus at " << table.dir;
  }
  // unpinned collects corpus files with no row in the table.
  std::vector<std::string> unpinned;
  // seen collects every file found, so that rows for files no longer present can be found
  // afterwards.
  std::set<std::string> seen;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(table.dir)) {
    // Only regular files ending in .fidl take part. Directories and other files are passed over.
    if (!entry.is_regular_file() || entry.path().extension() != ".fidl") continue;
    // generic_string gives '/' separators on every platform, so names match the table's keys.
    const std::string name = entry.path().lexically_relative(table.dir).generic_string();
    seen.insert(name);
    auto pinned = table.outcomes.find(name);
    if (pinned == table.outcomes.end()) {
      unpinned.push_back(name);
      // An unpinned file is reported, not parsed.
      continue;
    }
    // The loader refuses a file that is not UTF-8 unparsed: the table pins no parse for it.
    if (pinned->second.rfind("Could not read file: ", 0) == 0) continue;
    // Binary mode keeps the bytes as they are on disk, CR bytes included, so spans match the file.
    std::ifstream in(entry.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Outcome out = parse_capturing(text);
    // Every other outcome but the failure line comes from a text that parses.
    const bool refused = pinned->second.rfind("Failed with : (", 0) == 0;
    // parse ends its line with a newline that the table row lacks, hence the appended "\n". A text
    // that parses must print nothing.
    EXPECT_EQ(out.fd1, refused ? pinned->second + "\n" : "") << name;
    EXPECT_EQ(out.tree.has_value(), !refused) << name;
    // Only a successful parse has spans to walk.
    if (out.tree) check_parsed(*out.tree, text);
  }
  std::vector<std::string> vanished;
  for (const auto& [name, outcome] : table.outcomes) {
    // A table row whose file was not found counts as vanished.
    if (seen.count(name) == 0) vanished.push_back(name);
  }
  // Comparing with an empty vector makes the failure message list the offending names.
  EXPECT_EQ(unpinned, std::vector<std::string>{});
  EXPECT_EQ(vanished, std::vector<std::string>{});
}

}  // namespace
}  // namespace quellmoor::parser
