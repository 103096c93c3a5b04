// Runs arbitrary bytes down the whole road of one loaded text: parse, build the file model, convert
// it into the class values and render them, or render the error that stopped it.
//
// Besides what the sanitizers catch, it checks what the Python module relies on without checking:
// every node of a cleaned tree is a successful, non-empty span on character boundaries of the
// text, and every text handed to Python (messages, renderings) is valid UTF-8.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quellmoor/collect/fidl_project.h"
#include "quellmoor/collect/model.h"
#include "quellmoor/collect/model_error.h"
#include "quellmoor/collect/utf8.h"
#include "quellmoor/parser/parse.h"
#include "quellmoor/python/class_values.h"

namespace {

using quellmoor::collect::ModelError;
using quellmoor::parser::Publisher;

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
  }
}

bool is_char_boundary(std::string_view text, std::uint32_t at) {
  return at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

void check_tree(const Publisher& tree, std::string_view text) {
  const auto& root = tree.get_node(0);
  require(root.ok && root.start == 0 && root.end == 0, "root is the empty Grammar node");
  const auto grammar = tree.first_child(0);
  require(tree.get_node(grammar).start == 0 && tree.get_node(grammar).end == text.size(),
          "the Grammar node spans the whole text");
  for (std::uint32_t i = 1; i < tree.node_count(); ++i) {
    const auto& node = tree.get_node(i);
    require(node.ok && node.start < node.end && node.end <= text.size(),
            "cleaned nodes are successful non-empty spans inside the text");
    require(is_char_boundary(text, node.start) && is_char_boundary(text, node.end),
            "spans start and end on character boundaries");
    for (auto child : tree.children(i)) require(child > i, "children follow their parent");
  }
}

void check_message(const ModelError& error) {
  require(quellmoor::collect::utf8::is_valid(error.message()), "error messages are valid UTF-8");
}

void run_text(std::string text) {
  std::optional<Publisher> tree = quellmoor::parser::parse(text);
  if (!tree) {
    check_message(ModelError(ModelError::CouldNotParseSource{std::move(text)}));
    return;
  }
  check_tree(*tree, text);
  auto model = quellmoor::collect::SymblTable::create_symbol_table(std::move(text), *tree);
  if (!model) {
    check_message(model.error());
    return;
  }
  const auto file = quellmoor::python::FidlFile::from_model(std::move(*model));
  std::string rendered;
  file.fmt_debug(rendered, 0);
  require(quellmoor::collect::utf8::is_valid(rendered), "renderings are valid UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // Paths reach the messages as raw bytes.
  check_message(ModelError(ModelError::CouldNotParseFile{std::string(bytes)}));
  (void)quellmoor::collect::has_fidl_extension(bytes);

  // The module passes only valid UTF-8 on; the parser alone must still take any bytes.
  if (quellmoor::collect::utf8::is_valid(bytes)) {
    run_text(std::string(bytes));
  } else {
    (void)quellmoor::parser::parse(bytes);
    run_text(quellmoor::collect::utf8::to_valid_lossy(bytes));
  }
  return 0;
}
