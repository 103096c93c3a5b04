#include "class_values.h"

#include <memory>
#include <utility>

namespace quellmoor::python {

namespace {

// Each element converted by its class's from_model, order kept; the texts are copied into the
// current arena.
template <class C, class M>
List<C> convert_all(const List<M>& models) {
  List<C> out;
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

FidlVariableDeclaration FidlVariableDeclaration::from_model(const collect::VariableDeclaration& model) {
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

FidlPackage FidlPackage::from_model(const collect::Package& model) {
  return {.path = model.path};
}

FidlImportModel FidlImportModel::from_model(const collect::ImportModel& model) {
  return {.file_path = FsPath{model.file_path}};
}

FidlImportNamespace FidlImportNamespace::from_model(const collect::ImportNamespace& model) {
  return {.from_ = FsPath{model.from}, .imports = model.imports, .wildcard = model.wildcard};
}

// The source text and every position are dropped with the model. The values are copied into an
// arena of their own, so that what the model needed only while it was built goes with it.
FidlFile FidlFile::from_model(collect::FileModel model) {
  // The values take a little less than the model (no positions, lists without spare room), so
  // the model's size makes one chunk that is about full: a small file keeps little more than it
  // needs.
  const collect::Arena* built = model.arena.get();
  collect::ArenaOwner arena(
      std::make_unique<collect::Arena>(built != nullptr ? built->used_bytes() : 0));
  const collect::ArenaScope scope(arena.get());
  return {.arena = std::move(arena),
          .file_path = std::nullopt,
          .package = convert_optional<FidlPackage>(model.package),
          .namespaces = convert_all<FidlImportNamespace>(model.namespaces),
          .import_models = convert_all<FidlImportModel>(model.import_models),
          .interfaces = convert_all<FidlInterface>(model.interfaces),
          .type_collections = convert_all<FidlTypeCollection>(model.type_collections)};
}

}  // namespace quellmoor::python
