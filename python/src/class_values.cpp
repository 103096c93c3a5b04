#include "class_values.h"

#include <utility>

namespace quellmoor::python {

namespace {

// Each element converted by its class's from_model, order kept; the texts move over.
template <class C, class M>
std::vector<C> convert_all(std::vector<M>&& models) {
  std::vector<C> out;
  out.reserve(models.size());
  for (M& model : models) out.push_back(C::from_model(std::move(model)));
  return out;
}

template <class C, class M>
std::optional<C> convert_optional(std::optional<M>&& model) {
  if (!model) return std::nullopt;
  return C::from_model(std::move(*model));
}

}  // namespace

FidlAnnotation FidlAnnotation::from_model(collect::Annotation&& model) {
  return {.name = std::move(model.name), .contents = std::move(model.contents)};
}

FidlVersion FidlVersion::from_model(collect::Version&& model) {
  return {.major = model.major, .minor = model.minor};
}

FidlEnumValue FidlEnumValue::from_model(collect::EnumValue&& model) {
  return {.annotations = convert_all<FidlAnnotation>(std::move(model.annotations)),
          .name = std::move(model.name),
          .value = model.value};
}

FidlEnumeration FidlEnumeration::from_model(collect::Enumeration&& model) {
  return {.annotations = convert_all<FidlAnnotation>(std::move(model.annotations)),
          .name = std::move(model.name),
          .values = convert_all<FidlEnumValue>(std::move(model.values))};
}

FidlVariableDeclaration FidlVariableDeclaration::from_model(collect::VariableDeclaration&& model) {
  return {.annotations = convert_all<FidlAnnotation>(std::move(model.annotations)),
          .name = std::move(model.name),
          .type_name = std::move(model.type_n),
          .is_array = model.is_array};
}

FidlStructure FidlStructure::from_model(collect::Structure&& model) {
  return {.annotations = convert_all<FidlAnnotation>(std::move(model.annotations)),
          .name = std::move(model.name),
          .contents = convert_all<FidlVariableDeclaration>(std::move(model.contents))};
}

FidlTypeDef FidlTypeDef::from_model(collect::TypeDef&& model) {
  return {.annotations = convert_all<FidlAnnotation>(std::move(model.annotations)),
          .name = std::move(model.name),
          .type_name = std::move(model.type_n),
          .is_array = model.is_array};
}

FidlAttribute FidlAttribute::from_model(collect::Attribute&& model) {
  return {.annotations = convert_all<FidlAnnotation>(std::move(model.annotations)),
          .name = std::move(model.name),
          .type_name = std::move(model.type_n)};
}

FidlMethod FidlMethod::from_model(collect::Method&& model) {
  return {.annotations = convert_all<FidlAnnotation>(std::move(model.annotations)),
          .name = std::move(model.name),
          .input_parameters = convert_all<FidlVariableDeclaration>(std::move(model.input_parameters)),
          .output_parameters = convert_all<FidlVariableDeclaration>(std::move(model.output_parameters))};
}

FidlInterface FidlInterface::from_model(collect::Interface&& model) {
  return {.annotations = convert_all<FidlAnnotation>(std::move(model.annotations)),
          .name = std::move(model.name),
          .version = convert_optional<FidlVersion>(std::move(model.version)),
          .attributes = convert_all<FidlAttribute>(std::move(model.attributes)),
          .structures = convert_all<FidlStructure>(std::move(model.structures)),
          .typedefs = convert_all<FidlTypeDef>(std::move(model.typedefs)),
          .methods = convert_all<FidlMethod>(std::move(model.methods)),
          .enumerations = convert_all<FidlEnumeration>(std::move(model.enumerations))};
}

FidlTypeCollection FidlTypeCollection::from_model(collect::TypeCollection&& model) {
  return {.annotations = convert_all<FidlAnnotation>(std::move(model.annotations)),
          .name = std::move(model.name),
          .version = convert_optional<FidlVersion>(std::move(model.version)),
          .typedefs = convert_all<FidlTypeDef>(std::move(model.typedefs)),
          .structures = convert_all<FidlStructure>(std::move(model.structures)),
          .enumerations = convert_all<FidlEnumeration>(std::move(model.enumerations))};
}

FidlPackage FidlPackage::from_model(collect::Package&& model) {
  return {.path = std::move(model.path)};
}

FidlImportModel FidlImportModel::from_model(collect::ImportModel&& model) {
  return {.file_path = FsPath{std::move(model.file_path)}};
}

FidlImportNamespace FidlImportNamespace::from_model(collect::ImportNamespace&& model) {
  return {.from_ = FsPath{std::move(model.from)}, .imports = std::move(model.imports), .wildcard = model.wildcard};
}

// The source text and every position are dropped with the model.
FidlFile FidlFile::from_model(collect::FileModel model) {
  return {.file_path = std::nullopt,
          .package = convert_optional<FidlPackage>(std::move(model.package)),
          .namespaces = convert_all<FidlImportNamespace>(std::move(model.namespaces)),
          .import_models = convert_all<FidlImportModel>(std::move(model.import_models)),
          .interfaces = convert_all<FidlInterface>(std::move(model.interfaces)),
          .type_collections = convert_all<FidlTypeCollection>(std::move(model.type_collections))};
}

}  // namespace quellmoor::python
