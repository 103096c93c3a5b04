// The class values: the plain records that the fifteen Python classes wrap.
//
//   FidlFile file = FidlFile::from_model(std::move(model));   // no positions, no source text
//   std::string text;
//   file.fmt_debug(text, 0);                                  // what str() of the object shows
//
// They mirror the model types one to one, without positions and without the source text. Each
// lists its fields once, in `fields()` (fields.h): that order is the order of the class's
// attributes and of its printed fields, so the Python classes and the text rendering are both made
// from it. The conversion from the model follows from the two tables: a field takes the value of
// the model field of its name (or of the name given by `.from`), lists of records are converted
// element by element, and the model's positions are dropped.
// FidlFile::from_model copies the values into an arena that the file keeps (arena.h), so that
// the model's own memory goes with the model. Copying a value is a deep copy to the heap. Nothing
// here needs the interpreter, so the fuzz target links these values without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "quellmoor/collect/fields.h"
#include "quellmoor/collect/model.h"
#include "quellmoor/collect/model_error.h"
#include "quellmoor/collect/pretty.h"

namespace quellmoor::python {

using collect::field;
using collect::List;
using collect::Text;
using collect::pretty::fmt_record;

// A file-system path held as its bytes; a distinct type so that it renders in the quoted path
// form and reads as a pathlib object.
struct FsPath {
  Text bytes;
};

// Paths print in the quoted path form, which also escapes the apostrophe.
inline void fmt_value(std::string& out, const FsPath& path, unsigned) {
  collect::pretty::quoted_path(out, path.bytes);
}

// About the length of the rendering (escapes are not counted), so that str() can reserve its
// output once instead of growing it through a dozen copies.
namespace estimate {

inline std::size_t indent(unsigned depth) {
  return std::size_t{depth} * 4;
}
template <class A>
std::size_t size_of(const std::basic_string<char, std::char_traits<char>, A>& text, unsigned) {
  return text.size() + 2;
}
inline std::size_t size_of(const FsPath& path, unsigned) {
  return path.bytes.size() + 2;
}
inline std::size_t size_of(bool, unsigned) {
  return 5;
}
inline std::size_t size_of(std::uint64_t number, unsigned) {
  std::size_t digits = 1;
  for (; number >= 10; number /= 10) ++digits;
  return digits;
}
inline std::size_t size_of(std::uint32_t number, unsigned depth) {
  return size_of(std::uint64_t{number}, depth);
}

template <class T, class A>
std::size_t size_of(const std::vector<T, A>& items, unsigned depth);
template <class T>
std::size_t size_of(const std::optional<T>& value, unsigned depth);
template <class C>
requires requires {
  C::fields();
}
std::size_t size_of(const C& value, unsigned depth);

template <class T, class A>
std::size_t size_of(const std::vector<T, A>& items, unsigned depth) {
  if (items.empty()) return 2;
  std::size_t size = 2 + indent(depth) + 1;
  for (const T& item : items) size += indent(depth + 1) + size_of(item, depth + 1) + 2;
  return size;
}

template <class T>
std::size_t size_of(const std::optional<T>& value, unsigned depth) {
  if (!value) return 4;
  return 6 + indent(depth + 1) + size_of(*value, depth + 1) + 2 + indent(depth) + 1;
}

template <class C>
requires requires {
  C::fields();
}
std::size_t size_of(const C& value, unsigned depth) {
  std::size_t size = std::char_traits<char>::length(C::class_name) + 3 + indent(depth) + 1;
  std::apply(
      [&](auto... f) {
        ((size += indent(depth + 1) + f.name.size() + 4 + size_of(value.*f.member, depth + 1)),
         ...);
      },
      C::fields());
  return size;
}

}  // namespace estimate

struct FidlAnnotation {
  static constexpr const char* class_name = "FidlAnnotation";
  Text name;
  Text contents;

  static constexpr auto fields() {
    return std::tuple{field("name", &FidlAnnotation::name),
                      field("contents", &FidlAnnotation::contents)};
  }
  void fmt_debug(std::string& out, unsigned depth) const { fmt_record(out, *this, depth); }
};

struct FidlVersion {
  static constexpr const char* class_name = "FidlVersion";
  std::optional<std::uint32_t> major;
  std::optional<std::uint32_t> minor;

  static constexpr auto fields() {
    return std::tuple{field("major", &FidlVersion::major), field("minor", &FidlVersion::minor)};
  }
  void fmt_debug(std::string& out, unsigned depth) const { fmt_record(out, *this, depth); }
};

struct FidlEnumValue {
  static constexpr const char* class_name = "FidlEnumValue";
  List<FidlAnnotation> annotations;
  Text name;
  std::optional<std::uint64_t> value;

  static constexpr auto fields() {
    return std::tuple{field("annotations", &FidlEnumValue::annotations),
                      field("name", &FidlEnumValue::name), field("value", &FidlEnumValue::value)};
  }
  void fmt_debug(std::string& out, unsigned depth) const { fmt_record(out, *this, depth); }
};

struct FidlEnumeration {
  static constexpr const char* class_name = "FidlEnumeration";
  List<FidlAnnotation> annotations;
  Text name;
  List<FidlEnumValue> values;

  static constexpr auto fields() {
    return std::tuple{field("annotations", &FidlEnumeration::annotations),
                      field("name", &FidlEnumeration::name),
                      field("values", &FidlEnumeration::values)};
  }
  void fmt_debug(std::string& out, unsigned depth) const { fmt_record(out, *this, depth); }
};

struct FidlVariableDeclaration {
  static constexpr const char* class_name = "FidlVariableDeclaration";
  List<FidlAnnotation> annotations;
  Text name;
  Text type_name;
  bool is_array = false;

  static constexpr auto fields() {
    return std::tuple{field("annotations", &FidlVariableDeclaration::annotations),
                      field("name", &FidlVariableDeclaration::name),
                      field("type_name", &FidlVariableDeclaration::type_name).from("type_n"),
                      field("is_array", &FidlVariableDeclaration::is_array)};
  }
  void fmt_debug(std::string& out, unsigned depth) const { fmt_record(out, *this, depth); }
};

struct FidlStructure {
  static constexpr const char* class_name = "FidlStructure";
  List<FidlAnnotation> annotations;
  Text name;
  List<FidlVariableDeclaration> contents;

  static constexpr auto fields() {
    return std::tuple{field("annotations", &FidlStructure::annotations),
                      field("name", &FidlStructure::name),
                      field("contents", &FidlStructure::contents)};
  }
  void fmt_debug(std::string& out, unsigned depth) const { fmt_record(out, *this, depth); }
};

struct FidlTypeDef {
  static constexpr const char* class_name = "FidlTypeDef";
  List<FidlAnnotation> annotations;
  Text name;
  Text type_name;
  bool is_array = false;

  static constexpr auto fields() {
    return std::tuple{field("annotations", &FidlTypeDef::annotations),
                      field("name", &FidlTypeDef::name),
                      field("type_name", &FidlTypeDef::type_name).from("type_n"),
                      field("is_array", &FidlTypeDef::is_array)};
  }
  void fmt_debug(std::string& out, unsigned depth) const { fmt_record(out, *this, depth); }
};

struct FidlAttribute {
  static constexpr const char* class_name = "FidlAttribute";
  List<FidlAnnotation> annotations;
  Text name;
  Text type_name;

  static constexpr auto fields() {
    return std::tuple{field("annotations", &FidlAttribute::annotations),
                      field("name", &FidlAttribute::name),
                      field("type_name", &FidlAttribute::type_name).from("type_n")};
  }
  void fmt_debug(std::string& out, unsigned depth) const { fmt_record(out, *this, depth); }
};

struct FidlMethod {
  static constexpr const char* class_name = "FidlMethod";
  List<FidlAnnotation> annotations;
  Text name;
  List<FidlVariableDeclaration> input_parameters;
  List<FidlVariableDeclaration> output_parameters;

  static constexpr auto fields() {
    return std::tuple{field("annotations", &FidlMethod::annotations),
                      field("name", &FidlMethod::name),
                      field("input_parameters", &FidlMethod::input_parameters),
                      field("output_parameters", &FidlMethod::output_parameters)};
  }
  void fmt_debug(std::string& out, unsigned depth) const { fmt_record(out, *this, depth); }
};

struct FidlInterface {
  static constexpr const char* class_name = "FidlInterface";
  List<FidlAnnotation> annotations;
  Text name;
  std::optional<FidlVersion> version;
  List<FidlAttribute> attributes;
  List<FidlStructure> structures;
  List<FidlTypeDef> typedefs;
  List<FidlMethod> methods;
  List<FidlEnumeration> enumerations;

  static constexpr auto fields() {
    return std::tuple{field("annotations", &FidlInterface::annotations),
                      field("name", &FidlInterface::name),
                      field("version", &FidlInterface::version),
                      field("attributes", &FidlInterface::attributes),
                      field("structures", &FidlInterface::structures),
                      field("typedefs", &FidlInterface::typedefs),
                      field("methods", &FidlInterface::methods),
                      field("enumerations", &FidlInterface::enumerations)};
  }
  void fmt_debug(std::string& out, unsigned depth) const { fmt_record(out, *this, depth); }
};

struct FidlTypeCollection {
  static constexpr const char* class_name = "FidlTypeCollection";
  List<FidlAnnotation> annotations;
  Text name;
  std::optional<FidlVersion> version;
  List<FidlTypeDef> typedefs;
  List<FidlStructure> structures;
  List<FidlEnumeration> enumerations;

  static constexpr auto fields() {
    return std::tuple{field("annotations", &FidlTypeCollection::annotations),
                      field("name", &FidlTypeCollection::name),
                      field("version", &FidlTypeCollection::version),
                      field("typedefs", &FidlTypeCollection::typedefs),
                      field("structures", &FidlTypeCollection::structures),
                      field("enumerations", &FidlTypeCollection::enumerations)};
  }
  void fmt_debug(std::string& out, unsigned depth) const { fmt_record(out, *this, depth); }
};

struct FidlPackage {
  static constexpr const char* class_name = "FidlPackage";
  List<Text> path;

  static constexpr auto fields() { return std::tuple{field("path", &FidlPackage::path)}; }
  void fmt_debug(std::string& out, unsigned depth) const { fmt_record(out, *this, depth); }
};

struct FidlImportModel {
  static constexpr const char* class_name = "FidlImportModel";
  FsPath file_path;

  static constexpr auto fields() {
    return std::tuple{field("file_path", &FidlImportModel::file_path)};
  }
  void fmt_debug(std::string& out, unsigned depth) const { fmt_record(out, *this, depth); }
};

struct FidlImportNamespace {
  static constexpr const char* class_name = "FidlImportNamespace";
  FsPath from_;
  List<Text> imports;
  bool wildcard = false;

  static constexpr auto fields() {
    return std::tuple{field("from_", &FidlImportNamespace::from_).from("from"),
                      field("imports", &FidlImportNamespace::imports),
                      field("wildcard", &FidlImportNamespace::wildcard)};
  }
  void fmt_debug(std::string& out, unsigned depth) const { fmt_record(out, *this, depth); }
};

struct FidlFile {
  static constexpr const char* class_name = "FidlFile";
  // First, so that it outlives the texts and lists below that it holds.
  collect::ArenaOwner arena;
  std::optional<std::string> file_path;
  std::optional<FidlPackage> package;
  List<FidlImportNamespace> namespaces;
  List<FidlImportModel> import_models;
  List<FidlInterface> interfaces;
  List<FidlTypeCollection> type_collections;

  // Takes the model over; the result's file_path is absent.
  static FidlFile from_model(collect::FileModel model);
  // Reads, parses and builds one file; file_path is set to `path`.
  static collect::Result<FidlFile> from_path(std::string path);
  // The same for the file the bytes `opened` name in the directory open as `at`, which need not
  // be text; file_path, and the path in an error, is `shown`.
  static collect::Result<FidlFile> from_path(int at, const char* opened, std::string shown);
  // Parses and builds one text; file_path stays absent.
  static collect::Result<FidlFile> from_source(std::string text);
  static constexpr auto fields() {
    return std::tuple{field("file_path", &FidlFile::file_path).not_in_model(),
                      field("package", &FidlFile::package),
                      field("namespaces", &FidlFile::namespaces),
                      field("import_models", &FidlFile::import_models),
                      field("interfaces", &FidlFile::interfaces),
                      field("type_collections", &FidlFile::type_collections)};
  }
  void fmt_debug(std::string& out, unsigned depth) const { fmt_record(out, *this, depth); }
};

}  // namespace quellmoor::python
