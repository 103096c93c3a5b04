#include "quellmoor/python/class_values.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace quellmoor::python {

namespace {

template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<List<T>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

constexpr bool is_position(std::string_view name) {
  return name == "start_position" || name == "end_position";
}

template <class Table>
constexpr std::size_t table_size = std::tuple_size_v<Table>;

// The index of the field called `name` in M's table, or the table's size when it has none.
template <class M>
constexpr std::size_t model_index(std::string_view name) {
  constexpr auto table = M::fields();
  std::size_t found = table_size<decltype(table)>;
  std::size_t at = 0;
  std::apply([&](auto... f) { ((found = f.name == name ? at : found, ++at), ...); }, table);
  return found;
}

// Whether a field of C is converted from the model field called `name`.
template <class C>
constexpr bool taken_by(std::string_view name) {
  return std::apply([&](auto... f) { return ((f.source == name) || ...); }, C::fields());
}

// Whether every field of the model but its positions becomes a field of the class value, so that
// a field added to a model record and forgotten in its class value does not compile.
template <class C, class M>
constexpr bool model_fields_all_taken() {
  return std::apply([](auto... m) { return ((is_position(m.name) || taken_by<C>(m.name)) && ...); },
                    M::fields());
}

template <class C, class M>
void fill(C& value, M& model);

// A model list is dropped once it is converted: a long one has a chunk of its own in the model's
// arena (arena.h), which goes back at once, so the model's long lists and their copies are not
// all held together.
template <class From>
void drop(From& from) {
  if constexpr (IsList<From>::value) {
    const From dropped = std::move(from);
  }
}

// A value of the model's own type is copied: the target was made in the current arena and an
// assignment keeps the target's allocator. Records are converted, lists of them element by element.
template <class To, class From>
void convert_into(To& to, From& from) {
  if constexpr (std::is_same_v<To, From>) {
    to = from;
    drop(from);
  } else if constexpr (std::is_same_v<To, FsPath>) {
    to.bytes = from;
  } else if constexpr (IsList<To>::value) {
    // Each record is filled where it stays, not moved there from a temporary.
    to.reserve(from.size());
    for (auto& model : from) fill(to.emplace_back(), model);
    drop(from);
  } else if constexpr (IsOptional<To>::value) {
    if (from) fill(to.emplace(), *from);
  } else {
    fill(to, from);
  }
}

// One field of the class value from the model field it names.
template <std::size_t I, class C, class M>
void fill_field(C& value, M& model) {
  constexpr auto f = std::get<I>(C::fields());
  if constexpr (!f.source.empty()) {
    constexpr std::size_t at = model_index<M>(f.source);
    static_assert(at < table_size<decltype(M::fields())>,
                  "a class value field names no model field");
    // A constant, so that the table is not built again at every call.
    constexpr auto source = std::get<at>(M::fields()).member;
    convert_into(value.*f.member, model.*source);
  }
}

template <class C, class M, std::size_t... I>
void fill_fields(C& value, M& model, std::index_sequence<I...>) {
  (fill_field<I>(value, model), ...);
}

template <class C, class M>
void fill(C& value, M& model) {
  static_assert(model_fields_all_taken<C, M>(), "a model field has no class value field");
  fill_fields(value, model, std::make_index_sequence<table_size<decltype(C::fields())>>{});
}

}  // namespace

// The source text and every position are dropped with the model. The values are copied into an
// arena of their own, so that what the model needed only while it was built goes with it.
FidlFile FidlFile::from_model(collect::FileModel model) {
  // Nothing below reads the text; it would only add its size to the peak of the conversion.
  std::string().swap(model.source_text);
  // The values take about what the model's small blocks took (no positions, but a list of the
  // model long enough for a chunk of its own may come out short enough to share one), so the
  // first chunk is that much, with room for the chunk's header and the padding between blocks:
  // a small file keeps little more than it needs. Long lists take chunks of their own.
  const collect::Arena* built = model.arena.get();
  const std::size_t need = built != nullptr ? built->shared_bytes() : 0;
  collect::ArenaOwner arena(std::make_unique<collect::Arena>(need + need / 16 + 64));
  const collect::ArenaScope scope(arena.get());
  // Made inside the scope, so its lists and texts take the new arena.
  FidlFile file;
  file.arena = std::move(arena);
  fill(file, model);
  return file;
}

}  // namespace quellmoor::python
