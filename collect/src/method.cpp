/*
 * Builds a Method from its parse-tree node. The name, the annotations and the input and output
 * parameter lists come from the child with the matching rule. Brackets and comments are skipped,
 * and any other rule fails with unexpected_node. params is the one helper that fills either
 * parameter list from a params node, and push_unique rejects a second method of the same name.
 */
#include "builder.h"

namespace quellmoor::collect {

using namespace detail;

Expected<void, ModelError> Method::params(std::string_view text, const Publisher& tree,
                                          NodeIndex params_node, List<VariableDeclaration>& list) {
  // The counts are taken over the params node's own children, not the method's, and only
  // variable_declaration children are added to the list the caller passes.
  MemberList members(list, ChildCounts(tree, params_node), Rule::variable_declaration);
  for (NodeIndex child : tree.children(params_node)) {
    const Node& part = tree.get_node(child);
    switch (part.rule) {
      // Each declaration goes through members.add, whose error returns at once and leaves the rest
      // of the parameters unread.
      case Rule::variable_declaration:
        QUELLMOOR_TRY(members.add(text, tree, child));
        break;
      // An annotation block before "in" or "out" has nowhere to go in the model and is dropped.
      case Rule::annotation_block:
        continue;
      default:
        if (is_bracket_or_comment(part.rule)) continue;
        return unexpected_node("Method::params", part.rule);
    }
  }
  return {};
}

Result<Method> Method::new_(std::string_view text, const Publisher& tree, NodeIndex node) {
  Method method = spanning<Method>(tree.get_node(node));
  std::optional<Text> name;
  for (NodeIndex child : tree.children(node)) {
    const Node& part = tree.get_node(child);
    switch (part.rule) {
      case Rule::annotation_block:
        QUELLMOOR_TRY_ASSIGN(method.annotations, Annotation::new_(text, tree, child));
        break;
      case Rule::type_dec:
      // Both rules set the name, so if a node had both, the one appearing later would win.
      case Rule::variable_name:
        name = node_text(text, part);
        break;
      case Rule::input_params:
        // The same helper serves both directions and differs only in the list it fills.
        QUELLMOOR_TRY(params(text, tree, child, method.input_parameters));
        break;
      case Rule::output_params:
        QUELLMOOR_TRY(params(text, tree, child, method.output_parameters));
        break;
      default:
        if (is_bracket_or_comment(part.rule)) continue;
        return unexpected_node("Method::new", part.rule);
    }
  }
  // Parameters and annotations may be absent, leaving their lists as spanning<Method> produced
  // them; only the name is required.
  if (!name) return program_bug("Uninitialized value: name in Method::new");
  method.name = std::move(*name);
  return method;
}

// A method whose name is already in the list is rejected with ModelError::DuplicateMethod.
Expected<void, ModelError> Method::push_unique(List<Method>& list, Method element) {
  return push_unique_by_name<ModelError::DuplicateMethod>(list, std::move(element));
}

}  // namespace quellmoor::collect
