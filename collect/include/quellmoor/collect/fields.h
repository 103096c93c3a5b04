// The field table of a record: its fields listed once, each as a name and a member pointer.
//
//   struct Annotation {
//     Text name;
//     Text contents;
//     static constexpr auto fields() {
//       return std::tuple{field("name", &Annotation::name),
//                         field("contents", &Annotation::contents)};
//     }
//   };
//
// Whatever walks a record's fields (its pretty text, the conversion of a model record into its
// class value, the Python attributes) walks this table, so a record's fields are written out once.
// The table's order is the order in which the fields are shown.
#pragma once

#include <string_view>

namespace quellmoor::collect {

template <class C, class F>
struct Field {
  // A literal, so data() is also the NUL-terminated name.
  std::string_view name;
  F C::*member;
  // The name of the model field a class value's field is converted from; empty when the model
  // has no such field. Only class values read it.
  std::string_view source;

  constexpr Field from(std::string_view model_name) const { return {name, member, model_name}; }
  constexpr Field not_in_model() const { return {name, member, {}}; }
};

template <class C, class F>
constexpr Field<C, F> field(std::string_view name, F C::*member) {
  return {name, member, name};
}

}  // namespace quellmoor::collect
