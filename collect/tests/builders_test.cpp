// The element builders on hand-built trees: the unexpected children, missing parts and repeated
// statements that parsed text never produces, and the number conversion on its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hand_tree.h"
#include "quellmoor/collect/model.h"
#include "quellmoor/collect/model_error.h"

namespace quellmoor::collect {
namespace {

using parser::Rule;
using test_support::HandTree;

// Each accepted text must convert to its value. Each refused text must fail with a message that
// quotes the text exactly as written, the empty text included. A sign may stand only after the
// prefix: "0x+1F" gives 31 but "+0x1F" is refused. Only the lowercase prefixes "0x" and "0b" are
// recognised, so "0X1F" fails.
TEST(ParseInteger, Conversions) {
  // One accepted input and the unsigned 64-bit value it must produce.
  struct Case {
    std::string_view text;
    std::uint64_t value;
  };
  const Case accepted[] = {
      {"0", 0},
      {"0x1F", 31},
      {"0b101", 5},
      {"+7", 7},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"0x+1F", 31},
      {"0b+11", 3},
      {"0xffffFFFFffffFFFF", UINT64_MAX},
      // The limit is on the value, not on the number of digits.
      {"000000000000000000000000000042", 42},
      {"0x000000000000000000000001", 1},
      // After "0x" every byte is read as hexadecimal, "b" included.
      {"0x0b1", 0xb1},
  };
  // ASSERT stops at the first input that fails, and prints that input with the converter's own
  // message.
  for (const Case& c : accepted) {
    Result<std::uint64_t> result = parse_integer(c.text);
    ASSERT_TRUE(result) << c.text << ": " << result.error().message();
    EXPECT_EQ(*result, c.value) << c.text;
  }
  // Both 18446744073709551616 and 0x10000000000000000 are 2^64, one past UINT64_MAX. "0x", "0b",
  // "0x+" and "0b+" have a prefix or sign but no digit after it.
  const std::string_view refused[] = {"-1",
                                      "1.5",
                                      "1e3",
                                      "18446744073709551616",
                                      "99999999999999999999",
                                      "+ 7",
                                      "",
                                      "+",
                                      "0x",
                                      "0b",
                                      "0X1F",
                                      "0x1G",
                                      "+0x1F",
                                      "0x10000000000000000",
                                      "0b2",
                                      "0b1F",
                                      "++1",
                                      " 1",
                                      "1 ",
                                      "0x-1",
                                      "0b+",
                                      "0x+"};
  // Every refusal must produce the same message form, so the error names only the text and never
  // the reason it was refused.
  for (std::string_view text : refused) {
    Result<std::uint64_t> result = parse_integer(text);
    // gtest evaluates the streamed operands only when the assertion fails, so `*result` is read
    // only when a value was actually produced.
    ASSERT_FALSE(result) << text << " gave " << *result;
    EXPECT_EQ(result.error().message(),
              "Could not convert '" + std::string(text) + "' to an Integer.");
  }
}

// Every builder under one signature, so that one table can drive them all.
using Build = std::string (*)(std::string_view text, const Publisher& tree, NodeIndex node);

// Reduces any builder result that converts to bool and offers error() to one string, "ok" or the
// message, so that success and each failure compare as plain text.
template <class R>
std::string outcome(const R& result) {
  return result ? std::string("ok") : result.error().message();
}
// The builder is a non-type template argument, so each instantiation is a separate function that
// matches `Build` and can be stored in a table.
template <auto Builder>
std::string build(std::string_view text, const Publisher& tree, NodeIndex node) {
  return outcome(Builder(text, tree, node));
}
// `Method::params` fills a caller-supplied list rather than returning one; the list is thrown away
// and only the outcome is kept.
std::string build_params(std::string_view text, const Publisher& tree, NodeIndex node) {
  List<VariableDeclaration> list;
  return outcome(Method::params(text, tree, node, list));
}
// The top-level walk starts at the first child of the root, which is where `chain` opens.
std::string build_file(std::string_view text, const Publisher& tree, NodeIndex) {
  // The node argument is ignored because the symbol table reads the whole tree itself; the text is
  // copied because this builder is given a std::string.
  return outcome(SymblTable::create_symbol_table(std::string(text), tree));
}

// Gives every hand-made leaf a text its builder can accept. A file path is quoted, digits and
// number read "1" so integer conversion succeeds, and type_ref reads a type name. Any other rule
// uses its own rule name as its text.
std::string_view leaf_text(Rule rule) {
  switch (rule) {
    case Rule::file_path:
      return "\"f.fidl\"";
    case Rule::digits:
    case Rule::number:
      return "1";
    case Rule::type_ref:
      return "UInt8";
    default:
      return parser::rule_name(rule);
  }
}

struct TreeCase {
  std::vector<Rule> chain;     // nested nodes from the one given to the builder inwards
  std::vector<Rule> children;  // leaves under the innermost node of the chain
  Build builder;
  // Either "ok" or the exact error message that `outcome` is expected to return.
  std::string expected;
};

// Opens each chain rule inside the previous one, starting under node 0. It puts the leaves under
// the innermost node and hands the outermost node to the builder. For example, chain {enumeration,
// enum_value} with leaf open_bracket gives an enumeration that holds an enum_value, which holds
// the bracket.
void run(const TreeCase& c) {
  HandTree t;
  NodeIndex outer = 0;
  NodeIndex inner = 0;
  std::vector<NodeIndex> open;
  for (Rule rule : c.chain) {
    inner = t.open(inner, rule);
    // Only the first node opened becomes `outer`; every later one is nested beneath it.
    if (open.empty()) outer = inner;
    open.push_back(inner);
  }
  for (Rule rule : c.children) t.leaf(inner, rule, leaf_text(rule));
  // Closing in reverse order ends the innermost node first, so each node is closed after
  // everything nested inside it.
  for (auto it = open.rbegin(); it != open.rend(); ++it) t.close(*it);
  // On a mismatch the message names the outermost rule and prints the assembled text.
  EXPECT_EQ(c.builder(t.text, t.tree, outer), c.expected)
      << parser::rule_name(c.chain.front()) << " over \"" << t.text << '"';
}

// When the stray child sits in a nested element, the message names the nested builder. For
// example, open_bracket inside enum_value within an enumeration reports 'EnumValue::new', so
// Enumeration::new passes that error up unchanged.
TEST(HandBuiltTree, UnexpectedChildren) {
  using R = Rule;
  // Each builder meets a child it neither reads nor skips; the error names the builder, even
  // when a required part is still missing at that point.
  const TreeCase cases[] = {
      {{R::annotation_block},
       {R::variable_name},
       build<&Annotation::new_>,
       "Unexpected Node: variable_name in 'Annotation::new'!"},
      {{R::annotation_block, R::annotation},
       {R::annotation_name, R::comment},
       build<&Annotation::new_>,
       "Unexpected Node: comment in 'Annotation::new'!"},
      {{R::enumeration},
       {R::variable_name},
       build<&Enumeration::new_>,
       "Unexpected Node: variable_name in 'Enumeration::new'!"},
      {{R::enumeration, R::enum_value},
       {R::open_bracket},
       build<&Enumeration::new_>,
       "Unexpected Node: open_bracket in 'EnumValue::new'!"},
      {{R::enum_value},
       {R::variable_name, R::close_bracket},
       build<&EnumValue::new_>,
       "Unexpected Node: close_bracket in 'EnumValue::new'!"},
      {{R::structure},
       {R::variable_name},
       build<&Structure::new_>,
       "Unexpected Node: variable_name in 'Structure::new'!"},
      {{R::typedef_},
       {R::type_dec, R::open_bracket},
       build<&TypeDef::new_>,
       "Unexpected Node: open_bracket in 'TypeDef::new'!"},
      {{R::type_ref},
       {R::comment},
       build<&TypeDef::type_ref>,
       "Unexpected Node: comment in 'TypeDef::type_ref'!"},
      {{R::type_ref},
       {R::array, R::digits},
       build<&TypeDef::type_ref>,
       "Unexpected Node: digits in 'TypeDef::type_ref'!"},
      {{R::variable_declaration},
       {R::type_ref, R::close_bracket},
       build<&VariableDeclaration::new_>,
       "Unexpected Node: close_bracket in 'VariableDeclaration::new'!"},
      {{R::input_params},
       {R::variable_name},
       build_params,
       "Unexpected Node: variable_name in 'Method::params'!"},
      {{R::version},
       {R::digits},
       build<&Version::new_>,
       "Unexpected Node: digits in 'Version::new'!"},
      {{R::version, R::major},
       {R::variable_name},
       build<&Version::new_>,
       "Unexpected Node: variable_name in 'Version::new'!"},
      {{R::interface},
       {R::variable_name, R::input_params},
       build<&Interface::new_>,
       "Unexpected Node: input_params in 'Interface::new'!"},
      {{R::type_collection},
       {R::variable_name, R::method},
       build<&TypeCollection::new_>,
       "Unexpected Node: method in 'TypeCollection::new'!"},
      {{R::type_collection},
       {R::attribute},
       build<&TypeCollection::new_>,
       "Unexpected Node: attribute in 'TypeCollection::new'!"},
      {{R::method},
       {R::variable_declaration},
       build<&Method::new_>,
       "Unexpected Node: variable_declaration in 'Method::new'!"},
      {{R::attribute},
       {R::type_ref, R::variable_name, R::open_bracket},
       build<&Attribute::new_>,
       "Unexpected Node: open_bracket in 'Attribute::new'!"},
      {{R::package},
       {R::variable_name},
       build<&Package::new_>,
       "Unexpected Node: variable_name in 'Package::new'!"},
      {{R::import_model},
       {R::type_ref},
       build<&ImportModel::new_>,
       "Unexpected Node: type_ref in 'ImportModel::new'!"},
      {{R::import_namespace},
       {R::variable_name},
       build<&ImportNamespace::new_>,
       "Unexpected Node: variable_name in 'ImportNamespace::new'!"},
      {{R::Grammar},
       {R::structure},
       build_file,
       "Unexpected Node: structure in 'SymblTable::create_symbol_table'!"},
  };
  // Each case builds its own tree, so one failing case does not disturb the others.
  for (const TreeCase& c : cases) run(c);
}

// All of these must build without error. Skipped rules appear before, between and after the parts
// a builder needs, so no position is left untested.
TEST(HandBuiltTree, SkippedChildren) {
  using R = Rule;
  // Every rule a builder passes over, around the parts it needs.
  const std::vector<R> comments = {R::comment, R::multiline_comment};
  const std::vector<R> brackets = {R::open_bracket, R::close_bracket, R::comment,
                                   R::multiline_comment};
  // Puts the parts after the first skipped rule. For example, with(comments, {variable_name})
  // yields comment, variable_name, multiline_comment.
  auto with = [](std::vector<R> skipped, std::initializer_list<R> parts) {
    skipped.insert(skipped.begin() + 1, parts);
    return skipped;
  };
  // Output parameters, a version block and the file root also pass over annotation blocks, which
  // the other builders do not in these cases.
  std::vector<R> brackets_and_blocks = brackets;
  brackets_and_blocks.push_back(R::annotation_block);
  const TreeCase cases[] = {
      {{R::annotation_block}, brackets, build<&Annotation::new_>, "ok"},
      {{R::enumeration}, with(brackets, {R::type_dec}), build<&Enumeration::new_>, "ok"},
      {{R::enum_value}, with(comments, {R::variable_name}), build<&EnumValue::new_>, "ok"},
      {{R::structure}, with(brackets, {R::type_dec}), build<&Structure::new_>, "ok"},
      {{R::typedef_}, with(comments, {R::type_dec, R::type_ref}), build<&TypeDef::new_>, "ok"},
      {{R::variable_declaration},
       with(comments, {R::type_ref, R::variable_name}),
       build<&VariableDeclaration::new_>,
       "ok"},
      {{R::output_params}, brackets_and_blocks, build_params, "ok"},
      {{R::version}, brackets_and_blocks, build<&Version::new_>, "ok"},
      {{R::version, R::minor}, with(brackets_and_blocks, {R::digits}), build<&Version::new_>, "ok"},
      {{R::interface}, with(brackets, {R::variable_name}), build<&Interface::new_>, "ok"},
      {{R::type_collection},
       with(brackets, {R::variable_name}),
       build<&TypeCollection::new_>,
       "ok"},
      {{R::method}, with(brackets, {R::type_dec}), build<&Method::new_>, "ok"},
      {{R::attribute},
       with(comments, {R::type_ref, R::variable_name}),
       build<&Attribute::new_>,
       "ok"},
      {{R::package}, with(comments, {R::type_ref}), build<&Package::new_>, "ok"},
      {{R::import_model}, with(comments, {R::file_path}), build<&ImportModel::new_>, "ok"},
      {{R::import_namespace},
       with(comments, {R::type_ref, R::file_path}),
       build<&ImportNamespace::new_>,
       "ok"},
      {{R::Grammar}, brackets_and_blocks, build_file, "ok"},
  };
  for (const TreeCase& c : cases) run(c);
}

// Each tree lacks a part its builder needs. Every message except the one built by Annotation::new_
// carries the "program has a bug" prefix and names the missing field.
TEST(HandBuiltTree, MissingParts) {
  using R = Rule;
  // The prefix shared by every message below; parsed text never reaches these errors.
  const std::string bug = "This error means the program has a bug: ";
  const std::string type_def = bug + "Uninitialized value: name in TypeDef::new";
  const std::string attribute = bug + "Uninitialized value: name in Attribute::new";
  const std::string declaration_name =
      bug + "Uninitialized value: name in VariableDeclaration::new";
  const std::string annotation = bug + "Name and Contents should exist together";
  const std::string import_name = bug + "Uninitialized value: 'import' in ImportNamespace::new";
  // When both parts are missing, the name is reported first: an empty variable_declaration says
  // name, and only a lone variable_name says type_n. A typedef missing either of its two parts
  // reports name.
  const TreeCase cases[] = {
      {{R::enumeration},
       {R::open_bracket, R::close_bracket},
       build<&Enumeration::new_>,
       bug + "Uninitialized value: name in Enumeration::new"},
      {{R::enum_value},
       {R::number},
       build<&EnumValue::new_>,
       bug + "Uninitialized value: name in EnumValue::new"},
      {{R::structure},
       {R::comment},
       build<&Structure::new_>,
       bug + "Uninitialized value: name in Structure::new"},
      {{R::typedef_}, {R::type_ref}, build<&TypeDef::new_>, type_def},
      {{R::typedef_}, {R::type_dec}, build<&TypeDef::new_>, type_def},
      {{R::variable_declaration}, {}, build<&VariableDeclaration::new_>, declaration_name},
      {{R::variable_declaration},
       {R::type_ref},
       build<&VariableDeclaration::new_>,
       declaration_name},
      {{R::variable_declaration},
       {R::variable_name},
       build<&VariableDeclaration::new_>,
       bug + "Uninitialized value: type_n in VariableDeclaration::new"},
      {{R::version, R::major},
       {R::comment},
       build<&Version::new_>,
       bug + "If Version node exists it should have a major and minor version"},
      {{R::interface},
       {R::open_bracket},
       build<&Interface::new_>,
       bug + "Uninitialized value: 'name' in Interface::new"},
      {{R::method}, {}, build<&Method::new_>, bug + "Uninitialized value: name in Method::new"},
      {{R::attribute}, {R::type_ref}, build<&Attribute::new_>, attribute},
      {{R::attribute}, {R::variable_name}, build<&Attribute::new_>, attribute},
      {{R::package},
       {R::comment},
       build<&Package::new_>,
       bug + "Uninitialized value in Package::new"},
      {{R::import_model},
       {},
       build<&ImportModel::new_>,
       bug + "Uninitialized value: filepath in ImportModel::new"},
      {{R::import_namespace}, {}, build<&ImportNamespace::new_>, import_name},
      {{R::import_namespace},
       {R::file_path, R::wildcard},
       build<&ImportNamespace::new_>,
       import_name},
      {{R::import_namespace},
       {R::type_ref},
       build<&ImportNamespace::new_>,
       bug + "Uninitialized value: 'from' in ImportNamespace::new"},
      {{R::annotation_block, R::annotation},
       {R::annotation_name},
       build<&Annotation::new_>,
       annotation},
      {{R::annotation_block, R::annotation},
       {R::annotation_content},
       build<&Annotation::new_>,
       annotation},
  };
  // Every case runs regardless of earlier failures, since `run` uses EXPECT.
  for (const TreeCase& c : cases) run(c);
}

// One tree holds three separate top-level nodes, all opened under node 0. Each builder is given
// only its own node, so the nodes do not affect one another.
TEST(HandBuiltTree, PartsThatMayBeAbsent) {
  HandTree t;
  NodeIndex block = t.open(0, Rule::annotation_block);
  t.open(block, Rule::annotation);  // no name and no content: adds nothing
  NodeIndex kept = t.open(block, Rule::annotation);
  t.leaf(kept, Rule::annotation_name, "a");
  t.leaf(kept, Rule::annotation_content, "b");
  t.close(kept);
  t.close(block);
  // The empty annotation contributes nothing, so the one kept annotation is the only entry.
  Result<List<Annotation>> annotations = Annotation::new_(t.text, t.tree, block);
  ASSERT_TRUE(annotations) << annotations.error().message();
  ASSERT_EQ(annotations->size(), 1u);
  EXPECT_EQ((*annotations)[0].name, "a");
  EXPECT_EQ((*annotations)[0].contents, "b");

  // A version with only a minor part builds without error, and its major stays absent.
  NodeIndex version = t.open(0, Rule::version);
  NodeIndex minor = t.open(version, Rule::minor);
  t.leaf(minor, Rule::digits, "7");
  t.close(minor);
  t.close(version);
  Result<Version> built = Version::new_(t.text, t.tree, version);
  ASSERT_TRUE(built) << built.error().message();
  // `major` is optional; false means the major part was never set.
  EXPECT_FALSE(built->major);
  EXPECT_EQ(built->minor, 7u);

  // A type collection node without any child has no name.
  NodeIndex collection = t.open(0, Rule::type_collection);
  t.close(collection);
  // This message has no bug prefix and ends with the whole source text after a newline. Here that
  // is the entire tree's text, all three nodes included.
  EXPECT_EQ(build<&TypeCollection::new_>(t.text, t.tree, collection),
            "The Type collection requires a name\n" + t.text);
}

// A second version block in one container, and a second package statement in one file.
TEST(HandBuiltTree, RepeatedSingleStatements) {
  // Both container kinds must refuse a second version block in the same way.
  for (Rule container : {Rule::interface, Rule::type_collection}) {
    HandTree t;
    NodeIndex node = t.open(0, container);
    t.leaf(node, Rule::variable_name, "C");
    // Two versions with majors 1 and 2; the first is stored and the second is refused.
    for (std::string_view number : {"1", "2"}) {
      NodeIndex version = t.open(node, Rule::version);
      NodeIndex major = t.open(version, Rule::major);
      t.leaf(major, Rule::digits, number);
      t.close(major);
      t.close(version);
    }
    t.close(node);
    // Holds the error from whichever builder ran, so a single set of checks serves both kinds.
    std::optional<ModelError> error;
    if (container == Rule::interface) {
      if (auto built = Interface::new_(t.text, t.tree, node); !built) error = built.error();
    } else {
      if (auto built = TypeCollection::new_(t.text, t.tree, node); !built) error = built.error();
    }
    ASSERT_TRUE(error) << parser::rule_name(container);
    // get_if returns null unless the error holds this alternative, which checks the error's kind
    // as well as its presence.
    const auto* duplicate = error->get_if<ModelError::DuplicateVersion>();
    ASSERT_NE(duplicate, nullptr) << error->message();
    // `stored` is the version already kept, so it shows major 1 rather than the refused 2.
    EXPECT_EQ(duplicate->stored.major, 1u);
  }

  // A file root with two package statements: "a.b" and then "c".
  HandTree t;
  NodeIndex grammar = t.open(0, Rule::Grammar);
  for (std::string_view name : {"a.b", "c"}) {
    NodeIndex package = t.open(grammar, Rule::package);
    t.leaf(package, Rule::type_ref, name);
    t.close(package);
  }
  t.close(grammar);
  Result<FileModel> model = SymblTable::create_symbol_table(t.text, t.tree);
  ASSERT_FALSE(model);
  const auto* duplicate = model.error().get_if<ModelError::DuplicatePackage>();
  ASSERT_NE(duplicate, nullptr) << model.error().message();
  // The kept first package path "a.b" is split at its dots into {"a", "b"}.
  EXPECT_EQ(duplicate->stored.path, (List<Text>{"a", "b"}));
}

// The text handed in does not match the tree; the model copies it into source_text but builds
// elements only from the tree, which holds no statements.
TEST(HandBuiltTree, GrammarWithoutStatements) {
  HandTree t;
  t.close(t.open(0, Rule::Grammar));
  Result<FileModel> model = SymblTable::create_symbol_table("package x\n", t.tree);
  ASSERT_TRUE(model) << model.error().message();
  EXPECT_EQ(model->source_text, "package x\n");
  EXPECT_FALSE(model->package);
  EXPECT_TRUE(model->namespaces.empty());
  EXPECT_TRUE(model->import_models.empty());
  EXPECT_TRUE(model->interfaces.empty());
  EXPECT_TRUE(model->type_collections.empty());
}

}  // namespace
}  // namespace quellmoor::collect
