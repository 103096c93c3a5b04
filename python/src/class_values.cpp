#include "class_values.h"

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

}  // namespace

FidlAnnotation FidlAnnotation::from_model(const collect::Annotation& model) {
  return {model.name, model.contents};
}

void FidlAnnotation::fmt_debug(std::string& out, unsigned depth) const {
  pretty::Record(out, class_name, depth).field("name", name).field("contents", contents).finish();
}

FidlVersion FidlVersion::from_model(const collect::Version& model) {
  return {model.major, model.minor};
}

void FidlVersion::fmt_debug(std::string& out, unsigned depth) const {
  pretty::Record(out, class_name, depth).field("major", major).field("minor", minor).finish();
}

FidlEnumValue FidlEnumValue::from_model(const collect::EnumValue& model) {
  return {convert_all<FidlAnnotation>(model.annotations), model.name, model.value};
}

void FidlEnumValue::fmt_debug(std::string& out, unsigned depth) const {
  pretty::Record(out, class_name, depth)
      .field("annotations", annotations)
      .field("name", name)
      .field("value", value)
      .finish();
}

FidlEnumeration FidlEnumeration::from_model(const collect::Enumeration& model) {
  return {convert_all<FidlAnnotation>(model.annotations), model.name,
          convert_all<FidlEnumValue>(model.values)};
}

void FidlEnumeration::fmt_debug(std::string& out, unsigned depth) const {
  pretty::Record(out, class_name, depth)
      .field("annotations", annotations)
      .field("name", name)
      .field("values", values)
      .finish();
}

// By field name: the model keeps type_n before name, the class value name first.
FidlVariableDeclaration FidlVariableDeclaration::from_model(
    const collect::VariableDeclaration& model) {
  return {convert_all<FidlAnnotation>(model.annotations), model.name, model.type_n,
          model.is_array};
}

void FidlVariableDeclaration::fmt_debug(std::string& out, unsigned depth) const {
  pretty::Record(out, class_name, depth)
      .field("annotations", annotations)
      .field("name", name)
      .field("type_name", type_name)
      .field("is_array", is_array)
      .finish();
}

FidlStructure FidlStructure::from_model(const collect::Structure& model) {
  return {convert_all<FidlAnnotation>(model.annotations), model.name,
          convert_all<FidlVariableDeclaration>(model.contents)};
}

void FidlStructure::fmt_debug(std::string& out, unsigned depth) const {
  pretty::Record(out, class_name, depth)
      .field("annotations", annotations)
      .field("name", name)
      .field("contents", contents)
      .finish();
}

FidlTypeDef FidlTypeDef::from_model(const collect::TypeDef& model) {
  return {convert_all<FidlAnnotation>(model.annotations), model.name, model.type_n,
          model.is_array};
}

void FidlTypeDef::fmt_debug(std::string& out, unsigned depth) const {
  pretty::Record(out, class_name, depth)
      .field("annotations", annotations)
      .field("name", name)
      .field("type_name", type_name)
      .field("is_array", is_array)
      .finish();
}

FidlAttribute FidlAttribute::from_model(const collect::Attribute& model) {
  return {convert_all<FidlAnnotation>(model.annotations), model.name, model.type_n};
}

void FidlAttribute::fmt_debug(std::string& out, unsigned depth) const {
  pretty::Record(out, class_name, depth)
      .field("annotations", annotations)
      .field("name", name)
      .field("type_name", type_name)
      .finish();
}

FidlMethod FidlMethod::from_model(const collect::Method& model) {
  return {convert_all<FidlAnnotation>(model.annotations), model.name,
          convert_all<FidlVariableDeclaration>(model.input_parameters),
          convert_all<FidlVariableDeclaration>(model.output_parameters)};
}

void FidlMethod::fmt_debug(std::string& out, unsigned depth) const {
  pretty::Record(out, class_name, depth)
      .field("annotations", annotations)
      .field("name", name)
      .field("input_parameters", input_parameters)
      .field("output_parameters", output_parameters)
      .finish();
}

FidlInterface FidlInterface::from_model(const collect::Interface& model) {
  return {convert_all<FidlAnnotation>(model.annotations),
          model.name,
          convert_optional<FidlVersion>(model.version),
          convert_all<FidlAttribute>(model.attributes),
          convert_all<FidlStructure>(model.structures),
          convert_all<FidlTypeDef>(model.typedefs),
          convert_all<FidlMethod>(model.methods),
          convert_all<FidlEnumeration>(model.enumerations)};
}

void FidlInterface::fmt_debug(std::string& out, unsigned depth) const {
  pretty::Record(out, class_name, depth)
      .field("annotations", annotations)
      .field("name", name)
      .field("version", version)
      .field("attributes", attributes)
      .field("structures", structures)
      .field("typedefs", typedefs)
      .field("methods", methods)
      .field("enumerations", enumerations)
      .finish();
}

FidlTypeCollection FidlTypeCollection::from_model(const collect::TypeCollection& model) {
  return {convert_all<FidlAnnotation>(model.annotations),
          model.name,
          convert_optional<FidlVersion>(model.version),
          convert_all<FidlTypeDef>(model.typedefs),
          convert_all<FidlStructure>(model.structures),
          convert_all<FidlEnumeration>(model.enumerations)};
}

void FidlTypeCollection::fmt_debug(std::string& out, unsigned depth) const {
  pretty::Record(out, class_name, depth)
      .field("annotations", annotations)
      .field("name", name)
      .field("version", version)
      .field("typedefs", typedefs)
      .field("structures", structures)
      .field("enumerations", enumerations)
      .finish();
}

FidlPackage FidlPackage::from_model(const collect::Package& model) { return {model.path}; }

void FidlPackage::fmt_debug(std::string& out, unsigned depth) const {
  pretty::Record(out, class_name, depth).field("path", path).finish();
}

FidlImportModel FidlImportModel::from_model(const collect::ImportModel& model) {
  return {FsPath{model.file_path}};
}

void FidlImportModel::fmt_debug(std::string& out, unsigned depth) const {
  pretty::Record(out, class_name, depth).field("file_path", pretty::Path{file_path.bytes}).finish();
}

FidlImportNamespace FidlImportNamespace::from_model(const collect::ImportNamespace& model) {
  return {FsPath{model.from}, model.imports, model.wildcard};
}

void FidlImportNamespace::fmt_debug(std::string& out, unsigned depth) const {
  pretty::Record(out, class_name, depth)
      .field("from_", pretty::Path{from_.bytes})
      .field("imports", imports)
      .field("wildcard", wildcard)
      .finish();
}

FidlFile FidlFile::from_model(collect::FileModel model) {
  FidlFile file{std::nullopt,
                convert_optional<FidlPackage>(model.package),
                convert_all<FidlImportNamespace>(model.namespaces),
                convert_all<FidlImportModel>(model.import_models),
                convert_all<FidlInterface>(model.interfaces),
                convert_all<FidlTypeCollection>(model.type_collections)};
  return file;
}

void FidlFile::fmt_debug(std::string& out, unsigned depth) const {
  pretty::Record(out, class_name, depth)
      .field("file_path", file_path)
      .field("package", package)
      .field("namespaces", namespaces)
      .field("import_models", import_models)
      .field("interfaces", interfaces)
      .field("type_collections", type_collections)
      .finish();
}

}  // namespace quellmoor::python
