// The class values: the plain records that the fifteen Python classes wrap.
//
//   FidlFile file = FidlFile::from_model(std::move(model));   // no positions, no source text
//   std::string text;
//   file.fmt_debug(text, 0);                                  // what str() of the object shows
//
// They mirror the model types one to one, with the fields in the order the classes define and
// print them. Copying a value is a deep copy. Nothing here needs the interpreter, so the fuzz
// targets link this file without it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quellmoor/collect/model.h"
#include "quellmoor/collect/model_error.h"

namespace quellmoor::python {

// A file-system path held as its bytes; a distinct type so that it renders in the quoted path
// form and reads as a pathlib object.
struct FsPath {
  std::string bytes;
};

struct FidlAnnotation {
  static constexpr const char* class_name = "FidlAnnotation";
  std::string name;
  std::string contents;

  static FidlAnnotation from_model(const collect::Annotation& model);
  void fmt_debug(std::string& out, unsigned depth) const;
};

struct FidlVersion {
  static constexpr const char* class_name = "FidlVersion";
  std::optional<std::uint32_t> major;
  std::optional<std::uint32_t> minor;

  static FidlVersion from_model(const collect::Version& model);
  void fmt_debug(std::string& out, unsigned depth) const;
};

struct FidlEnumValue {
  static constexpr const char* class_name = "FidlEnumValue";
  std::vector<FidlAnnotation> annotations;
  std::string name;
  std::optional<std::uint64_t> value;

  static FidlEnumValue from_model(const collect::EnumValue& model);
  void fmt_debug(std::string& out, unsigned depth) const;
};

struct FidlEnumeration {
  static constexpr const char* class_name = "FidlEnumeration";
  std::vector<FidlAnnotation> annotations;
  std::string name;
  std::vector<FidlEnumValue> values;

  static FidlEnumeration from_model(const collect::Enumeration& model);
  void fmt_debug(std::string& out, unsigned depth) const;
};

struct FidlVariableDeclaration {
  static constexpr const char* class_name = "FidlVariableDeclaration";
  std::vector<FidlAnnotation> annotations;
  std::string name;
  std::string type_name;
  bool is_array = false;

  static FidlVariableDeclaration from_model(const collect::VariableDeclaration& model);
  void fmt_debug(std::string& out, unsigned depth) const;
};

struct FidlStructure {
  static constexpr const char* class_name = "FidlStructure";
  std::vector<FidlAnnotation> annotations;
  std::string name;
  std::vector<FidlVariableDeclaration> contents;

  static FidlStructure from_model(const collect::Structure& model);
  void fmt_debug(std::string& out, unsigned depth) const;
};

struct FidlTypeDef {
  static constexpr const char* class_name = "FidlTypeDef";
  std::vector<FidlAnnotation> annotations;
  std::string name;
  std::string type_name;
  bool is_array = false;

  static FidlTypeDef from_model(const collect::TypeDef& model);
  void fmt_debug(std::string& out, unsigned depth) const;
};

struct FidlAttribute {
  static constexpr const char* class_name = "FidlAttribute";
  std::vector<FidlAnnotation> annotations;
  std::string name;
  std::string type_name;

  static FidlAttribute from_model(const collect::Attribute& model);
  void fmt_debug(std::string& out, unsigned depth) const;
};

struct FidlMethod {
  static constexpr const char* class_name = "FidlMethod";
  std::vector<FidlAnnotation> annotations;
  std::string name;
  std::vector<FidlVariableDeclaration> input_parameters;
  std::vector<FidlVariableDeclaration> output_parameters;

  static FidlMethod from_model(const collect::Method& model);
  void fmt_debug(std::string& out, unsigned depth) const;
};

struct FidlInterface {
  static constexpr const char* class_name = "FidlInterface";
  std::vector<FidlAnnotation> annotations;
  std::string name;
  std::optional<FidlVersion> version;
  std::vector<FidlAttribute> attributes;
  std::vector<FidlStructure> structures;
  std::vector<FidlTypeDef> typedefs;
  std::vector<FidlMethod> methods;
  std::vector<FidlEnumeration> enumerations;

  static FidlInterface from_model(const collect::Interface& model);
  void fmt_debug(std::string& out, unsigned depth) const;
};

struct FidlTypeCollection {
  static constexpr const char* class_name = "FidlTypeCollection";
  std::vector<FidlAnnotation> annotations;
  std::string name;
  std::optional<FidlVersion> version;
  std::vector<FidlTypeDef> typedefs;
  std::vector<FidlStructure> structures;
  std::vector<FidlEnumeration> enumerations;

  static FidlTypeCollection from_model(const collect::TypeCollection& model);
  void fmt_debug(std::string& out, unsigned depth) const;
};

struct FidlPackage {
  static constexpr const char* class_name = "FidlPackage";
  std::vector<std::string> path;

  static FidlPackage from_model(const collect::Package& model);
  void fmt_debug(std::string& out, unsigned depth) const;
};

struct FidlImportModel {
  static constexpr const char* class_name = "FidlImportModel";
  FsPath file_path;

  static FidlImportModel from_model(const collect::ImportModel& model);
  void fmt_debug(std::string& out, unsigned depth) const;
};

struct FidlImportNamespace {
  static constexpr const char* class_name = "FidlImportNamespace";
  FsPath from_;
  std::vector<std::string> imports;
  bool wildcard = false;

  static FidlImportNamespace from_model(const collect::ImportNamespace& model);
  void fmt_debug(std::string& out, unsigned depth) const;
};

struct FidlFile {
  static constexpr const char* class_name = "FidlFile";
  std::optional<std::string> file_path;
  std::optional<FidlPackage> package;
  std::vector<FidlImportNamespace> namespaces;
  std::vector<FidlImportModel> import_models;
  std::vector<FidlInterface> interfaces;
  std::vector<FidlTypeCollection> type_collections;

  // Takes the model over; the result's file_path is absent.
  static FidlFile from_model(collect::FileModel model);
  // Reads, parses and builds one file; file_path is set to `path`.
  static collect::Result<FidlFile> from_path(std::string path);
  // Parses and builds one text; file_path stays absent.
  static collect::Result<FidlFile> from_source(std::string text);
  void fmt_debug(std::string& out, unsigned depth) const;
};

}  // namespace quellmoor::python
