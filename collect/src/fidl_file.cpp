/*
 * Builds the model of one whole file. Package::new_ splits a package's dotted name into pieces, so
 * "a.b.C" gives {"a", "b", "C"}. create_symbol_table walks the grammar node's children and
 * collects the imports, at most one package, and the interfaces and type collections, each kept
 * unique by name, into a FileModel that owns both its arena and the source text its views point
 * into.
 */
#include "builder.h"

namespace quellmoor::collect {

using namespace detail;

Result<Package> Package::new_(std::string_view text, const Publisher& tree, NodeIndex node) {
  std::optional<List<Text>> path;
  for (NodeIndex child : tree.children(node)) {
    const Node& part = tree.get_node(child);
    switch (part.rule) {
      // An array suffix stays on the last piece: the name is split as written.
      case Rule::type_ref:
        path = split_dotted(node_view(text, part));
        break;
      default:
        if (is_comment(part.rule)) continue;
        return unexpected_node("Package::new", part.rule);
    }
  }
  if (!path) return program_bug("Uninitialized value in Package::new");
  return Package{std::move(*path)};
}

Result<FileModel> SymblTable::create_symbol_table(std::string source_text, const Publisher& tree) {
  // The arena is made and scoped before anything is built, and its owner moves into the model, so
  // the arena stays with the returned model.
  ArenaOwner arena(std::make_unique<Arena>());
  const ArenaScope scope(arena.get());
  FileModel model;
  model.arena = std::move(arena);
  model.source_text = std::move(source_text);
  // The text stays in place inside `model` until it is returned.
  const std::string_view text = model.source_text;
  // The first child of node 0 is the grammar node, whose children are the file's top-level
  // declarations.
  const NodeIndex grammar = tree.first_child(0);
  const ChildCounts counts(tree, grammar);
  MemberList interfaces(model.interfaces, counts, Rule::interface);
  MemberList type_collections(model.type_collections, counts, Rule::type_collection);
  model.import_models.reserve(counts[Rule::import_model]);
  model.namespaces.reserve(counts[Rule::import_namespace]);
  for (NodeIndex child : tree.children(grammar)) {
    const Node& part = tree.get_node(child);
    switch (part.rule) {
      case Rule::import_model: {
        QUELLMOOR_TRY_DECLARE(ImportModel import, ImportModel::new_(text, tree, child));
        model.import_models.push_back(std::move(import));
        break;
      }
      case Rule::import_namespace: {
        QUELLMOOR_TRY_DECLARE(ImportNamespace import, ImportNamespace::new_(text, tree, child));
        model.namespaces.push_back(std::move(import));
        break;
      }
      case Rule::package: {
        QUELLMOOR_TRY_DECLARE(Package package, Package::new_(text, tree, child));
        // A second package is refused, and the error carries the package stored first.
        if (model.package) return ModelError(ModelError::DuplicatePackage{*model.package});
        model.package = std::move(package);
        break;
      }
      case Rule::interface:
        QUELLMOOR_TRY(interfaces.add(text, tree, child));
        break;
      case Rule::type_collection:
        QUELLMOOR_TRY(type_collections.add(text, tree, child));
        break;
      // Top-level annotation blocks are accepted, but they are not kept in the model.
      case Rule::annotation_block:
        continue;
      default:
        if (is_bracket_or_comment(part.rule)) continue;
        return unexpected_node("SymblTable::create_symbol_table", part.rule);
    }
  }
  return model;
}

}  // namespace quellmoor::collect
