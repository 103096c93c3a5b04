#include "class_values.h"

#include <tuple>
#include <utility>

#include "quellmoor/collect/pretty.h"

namespace quellmoor::python {

namespace {

namespace pretty = collect::pretty;

// Each element converted by its class's from_model, order kept.
template <class C, class M>
std::vector<C> convert_all(const std::vector<M>& models) {
  std::vector<C> out;
  out.reserve(models.size());
  for (const M& model : models) out.push_back(C::from_model(model));
  return out;
}

template <class C, class M>
std::optional<C> convert_optional(const std::optional<M>& model) {
  if (!model) return std::nullopt;
  return C::from_model(*model);
}

// The record: the class's name, then every field of fields() in order.
template <class C>
void fmt_record(std::string& out, const C& value, unsigned depth) {
  pretty::Record record(out, C::class_name, depth);
  std::apply([&](auto... f) { (record.field(f.name, value.*f.member), ...); },
             C::fields());
  record.finish();
}

}  // namespace

// Paths print in the quoted path form, which also escapes the apostrophe.
void fmt_value(std::string& out, const FsPath& path, unsigned) {
  pretty::quoted_path(out, path.bytes);
}

FidlAnnotation FidlAnnotation::from_model(const collect::Annotation& model) {
  return {.name = model.name, .contents = model.contents};
}

FidlVersion FidlVersion::from_model(const collect::Version& model) {
  return {.major = model.major, .minor = model.minor};
}

FidlEnumValue FidlEnumValue::from_model(const collect::EnumValue& model) {
  return {.annotations = convert_all<FidlAnnotation>(model.annotations),
          .name = model.name,
          .value = model.value};
}

FidlEnumeration FidlEnumeration::from_model(const collect::Enumeration& model) {
  return {.annotations = convert_all<FidlAnnotation>(model.annotations),
          .name = model.name,
          .values = convert_all<FidlEnumValue>(model.values)};
}

FidlVariableDeclaration FidlVariableDeclaration::from_model(
    const collect::VariableDeclaration& model) {
  return {.annotations = convert_all<FidlAnnotation>(model.annotations),
          .name = model.name,
          .type_name = model.type_n,
          .is_array = model.is_array};
}

FidlStructure FidlStructure::from_model(const collect::Structure& model) {
  return {.annotations = convert_all<FidlAnnotation>(model.annotations),
          .name = model.name,
          .contents = convert_all<FidlVariableDeclaration>(model.contents)};
}

FidlTypeDef FidlTypeDef::from_model(const collect::TypeDef& model) {
  return {.annotations = convert_all<FidlAnnotation>(model.annotations),
          .name = model.name,
          .type_name = model.type_n,
          .is_array = model.is_array};
}

FidlAttribute FidlAttribute::from_model(const collect::Attribute& model) {
  return {.annotations = convert_all<FidlAnnotation>(model.annotations),
          .name = model.name,
          .type_name = model.type_n};
}

FidlMethod FidlMethod::from_model(const collect::Method& model) {
  return {.annotations = convert_all<FidlAnnotation>(model.annotations),
          .name = model.name,
          .input_parameters = convert_all<FidlVariableDeclaration>(model.input_parameters),
          .output_parameters = convert_all<FidlVariableDeclaration>(model.output_parameters)};
}

FidlInterface FidlInterface::from_model(const collect::Interface& model) {
  return {.annotations = convert_all<FidlAnnotation>(model.annotations),
          .name = model.name,
          .version = convert_optional<FidlVersion>(model.version),
          .attributes = convert_all<FidlAttribute>(model.attributes),
          .structures = convert_all<FidlStructure>(model.structures),
          .typedefs = convert_all<FidlTypeDef>(model.typedefs),
          .methods = convert_all<FidlMethod>(model.methods),
          .enumerations = convert_all<FidlEnumeration>(model.enumerations)};
}

FidlTypeCollection FidlTypeCollection::from_model(const collect::TypeCollection& model) {
  return {.annotations = convert_all<FidlAnnotation>(model.annotations),
          .name = model.name,
          .version = convert_optional<FidlVersion>(model.version),
          .typedefs = convert_all<FidlTypeDef>(model.typedefs),
          .structures = convert_all<FidlStructure>(model.structures),
          .enumerations = convert_all<FidlEnumeration>(model.enumerations)};
}

FidlPackage FidlPackage::from_model(const collect::Package& model) { return {.path = model.path}; }

FidlImportModel FidlImportModel::from_model(const collect::ImportModel& model) {
  return {.file_path = FsPath{model.file_path}};
}

FidlImportNamespace FidlImportNamespace::from_model(const collect::ImportNamespace& model) {
  return {.from_ = FsPath{model.from}, .imports = model.imports, .wildcard = model.wildcard};
}

// The source text and every position are dropped with the model.
FidlFile FidlFile::from_model(collect::FileModel model) {
  return {.file_path = std::nullopt,
          .package = convert_optional<FidlPackage>(model.package),
          .namespaces = convert_all<FidlImportNamespace>(model.namespaces),
          .import_models = convert_all<FidlImportModel>(model.import_models),
          .interfaces = convert_all<FidlInterface>(model.interfaces),
          .type_collections = convert_all<FidlTypeCollection>(model.type_collections)};
}

void FidlAnnotation::fmt_debug(std::string& out, unsigned depth) const { fmt_record(out, *this, depth); }
void FidlVersion::fmt_debug(std::string& out, unsigned depth) const { fmt_record(out, *this, depth); }
void FidlEnumValue::fmt_debug(std::string& out, unsigned depth) const { fmt_record(out, *this, depth); }
void FidlEnumeration::fmt_debug(std::string& out, unsigned depth) const { fmt_record(out, *this, depth); }
void FidlVariableDeclaration::fmt_debug(std::string& out, unsigned depth) const { fmt_record(out, *this, depth); }
void FidlStructure::fmt_debug(std::string& out, unsigned depth) const { fmt_record(out, *this, depth); }
void FidlTypeDef::fmt_debug(std::string& out, unsigned depth) const { fmt_record(out, *this, depth); }
void FidlAttribute::fmt_debug(std::string& out, unsigned depth) const { fmt_record(out, *this, depth); }
void FidlMethod::fmt_debug(std::string& out, unsigned depth) const { fmt_record(out, *this, depth); }
void FidlInterface::fmt_debug(std::string& out, unsigned depth) const { fmt_record(out, *this, depth); }
void FidlTypeCollection::fmt_debug(std::string& out, unsigned depth) const { fmt_record(out, *this, depth); }
void FidlPackage::fmt_debug(std::string& out, unsigned depth) const { fmt_record(out, *this, depth); }
void FidlImportModel::fmt_debug(std::string& out, unsigned depth) const { fmt_record(out, *this, depth); }
void FidlImportNamespace::fmt_debug(std::string& out, unsigned depth) const { fmt_record(out, *this, depth); }
void FidlFile::fmt_debug(std::string& out, unsigned depth) const { fmt_record(out, *this, depth); }

}  // namespace quellmoor::python
