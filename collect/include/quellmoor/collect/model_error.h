// ModelError: every failure to read, parse or build a file, with its exact message.
//
//   Result<Structure> s = Structure::new_(text, tree, node);
//   if (!s) return std::move(s).error();
//   std::string text = s.error().message();
//
// The variants are nested types, in their declared order; the duplicate variants own deep copies
// of the elements that collided (the existing one first). The message is rendered only when asked.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "quellmoor/collect/io_error.h"
#include "quellmoor/collect/model.h"
#include "quellmoor/parser/rule.h"

namespace quellmoor::collect {

class ModelError {
 public:
  struct UnexpectedNode {
    std::string context;
    parser::Rule rule;
  };
  struct CouldNotParseFile {
    std::string path;  // bytes, rendered in the quoted path form
  };
  struct CouldNotParseSource {
    std::string text;
  };
  struct CouldNotReadFile {
    IoError error;
  };
  struct ProgramBug {
    std::string description;
  };
  struct DuplicateInterface {
    Interface first;
    Interface second;
  };
  struct DuplicateField {
    std::string name;
  };
  struct DuplicateStructure {
    Structure first;
    Structure second;
  };
  struct DuplicateAttribute {
    Attribute first;
    Attribute second;
  };
  struct DuplicateTypeDef {
    TypeDef first;
    TypeDef second;
  };
  struct DuplicateVersion {
    Version stored;
  };
  struct DuplicateMethod {
    Method first;
    Method second;
  };
  struct DuplicatePackage {
    Package stored;
  };
  struct DuplicateEnumeration {
    Enumeration first;
    Enumeration second;
  };
  struct CouldNotConvertInteger {
    std::string text;
  };
  struct DuplicateEnumValue {
    EnumValue first;
    EnumValue second;
  };
  struct DuplicateTypeCollection {
    TypeCollection first;
    TypeCollection second;
  };
  struct TypeCollectionNameRequired {
    std::string source_text;
  };

  using Variant =
      std::variant<UnexpectedNode, CouldNotParseFile, CouldNotParseSource, CouldNotReadFile,
                   ProgramBug, DuplicateInterface, DuplicateField, DuplicateStructure,
                   DuplicateAttribute, DuplicateTypeDef, DuplicateVersion, DuplicateMethod,
                   DuplicatePackage, DuplicateEnumeration, CouldNotConvertInteger,
                   DuplicateEnumValue, DuplicateTypeCollection, TypeCollectionNameRequired>;

  template <class V>
  ModelError(V&& variant) requires std::is_constructible_v<Variant, V&&>
      : value_(detach(std::forward<V>(variant))) {}
  ModelError(const ModelError& other) : value_(detach(other.value_)) {}
  ModelError(ModelError&&) noexcept = default;
  ModelError& operator=(const ModelError& other) {
    if (this != &other) value_ = detach(other.value_);
    return *this;
  }
  ModelError& operator=(ModelError&&) noexcept = default;

  const Variant& value() const noexcept { return value_; }
  // The variant's number in declared order (0 to 17).
  std::size_t index() const noexcept { return value_.index(); }
  template <class V>
  const V* get_if() const noexcept {
    return std::get_if<V>(&value_);
  }

  // The display text: the message of the ValueError the caller sees.
  std::string message() const;
  void append_message(std::string& out) const;

 private:
  // An error outlives the model it was found in, so model values in its payload are copied to
  // the heap, out of any arena; payloads of plain strings move.
  template <class V>
  static Variant detach(V&& variant) {
    using P = std::remove_cvref_t<V>;
    if constexpr (std::is_same_v<P, Variant> || holds_model_values<P>) {
      ArenaScope heap(nullptr);
      return Variant(std::as_const(variant));
    } else {
      return Variant(std::forward<V>(variant));
    }
  }
  template <class P>
  static constexpr bool holds_model_values =
      !(std::is_same_v<P, UnexpectedNode> || std::is_same_v<P, CouldNotParseFile> ||
        std::is_same_v<P, CouldNotParseSource> || std::is_same_v<P, CouldNotReadFile> ||
        std::is_same_v<P, ProgramBug> || std::is_same_v<P, DuplicateField> ||
        std::is_same_v<P, CouldNotConvertInteger> || std::is_same_v<P, TypeCollectionNameRequired>);

  Variant value_;
};

}  // namespace quellmoor::collect
