// The declaration rules, from the whole file down to annotation blocks.
#include "grammar.h"

// The rule bodies are laid out like their definition lines, which clang-format would break into
// one call per line.
// clang-format off
namespace quellmoor::parser {

// Grammar <- ws package ws ((import_model / import_namespace) ws)* ws
//            ((interface / type_collection) ws)* ws
Match grammar(NodeIndex self, Context& ctx, const Source& src, Offset start) {
  return Seq(self, ctx, src, start)
      .ws().apply(Rule::package).ws()
      .star([](Seq& s) { s.first({Rule::import_model, Rule::import_namespace}).ws(); }).ws()
      .star([](Seq& s) { s.first({Rule::interface, Rule::type_collection}).ws(); }).ws()
      .done();
}

// package <- "package" sp+ type_ref tail
Match package(NodeIndex self, Context& ctx, const Source& src, Offset start) {
  return Seq(self, ctx, src, start).text("package").sp().apply(Rule::type_ref).tail().done();
}

// import_model <- "import" sp+ "model" sp+ file_path tail
Match import_model(NodeIndex self, Context& ctx, const Source& src, Offset start) {
  return Seq(self, ctx, src, start)
      .text("import").sp().text("model").sp().apply(Rule::file_path).tail()
      .done();
}

// import_namespace <- "import" sp+ type_ref wildcard sp+ "from" sp+ file_path tail
Match import_namespace(NodeIndex self, Context& ctx, const Source& src, Offset start) {
  return Seq(self, ctx, src, start)
      .text("import").sp().apply(Rule::type_ref).apply(Rule::wildcard).sp()
      .text("from").sp().apply(Rule::file_path).tail()
      .done();
}

// interface <- annotation_block? ws "interface" ws variable_name ws open_bracket ws version? ws
//              ((method / typedef / structure / attribute / enumeration) ws)* ws close_bracket tail
Match interface(NodeIndex self, Context& ctx, const Source& src, Offset start) {
  return Seq(self, ctx, src, start)
      .optional(Rule::annotation_block).ws().text("interface").ws()
      .apply(Rule::variable_name).ws().apply(Rule::open_bracket).ws()
      .optional(Rule::version).ws()
      .star([](Seq& s) {
        s.first({Rule::method, Rule::typedef_, Rule::structure, Rule::attribute,
                 Rule::enumeration})
            .ws();
      })
      .ws().apply(Rule::close_bracket).tail()
      .done();
}

// type_collection <- annotation_block? ws "typeCollection" lws variable_name? ws open_bracket ws
//                    version? ws ((typedef / structure / enumeration) ws)* close_bracket tail
Match type_collection(NodeIndex self, Context& ctx, const Source& src, Offset start) {
  return Seq(self, ctx, src, start)
      .optional(Rule::annotation_block).ws().text("typeCollection").lws()
      .optional(Rule::variable_name).ws().apply(Rule::open_bracket).ws()
      .optional(Rule::version).ws()
      .star([](Seq& s) { s.first({Rule::typedef_, Rule::structure, Rule::enumeration}).ws(); })
      .apply(Rule::close_bracket).tail()
      .done();
}

// version <- "version" ws open_bracket ws major ws minor ws close_bracket tail
Match version(NodeIndex self, Context& ctx, const Source& src, Offset start) {
  return Seq(self, ctx, src, start)
      .text("version").ws().apply(Rule::open_bracket).ws()
      .apply(Rule::major).ws().apply(Rule::minor).ws()
      .apply(Rule::close_bracket).tail()
      .done();
}

// major <- "major" sp+ digits tail
Match major(NodeIndex self, Context& ctx, const Source& src, Offset start) {
  return Seq(self, ctx, src, start).text("major").sp().apply(Rule::digits).tail().done();
}

// minor <- "minor" sp+ digits tail
Match minor(NodeIndex self, Context& ctx, const Source& src, Offset start) {
  return Seq(self, ctx, src, start).text("minor").sp().apply(Rule::digits).tail().done();
}

// method <- annotation_block? ws "method" ws variable_name ws open_bracket ws input_params? ws
//           output_params? ws close_bracket tail
Match method(NodeIndex self, Context& ctx, const Source& src, Offset start) {
  return Seq(self, ctx, src, start)
      .optional(Rule::annotation_block).ws().text("method").ws()
      .apply(Rule::variable_name).ws().apply(Rule::open_bracket).ws()
      .optional(Rule::input_params).ws().optional(Rule::output_params).ws()
      .apply(Rule::close_bracket).tail()
      .done();
}

namespace {

// annotation_block? ws keyword ws open_bracket ws (variable_declaration ws)* close_bracket tail:
// the shape the in and out blocks of a method share.
Match parameter_block(std::string_view keyword, NodeIndex self, Context& ctx, const Source& src,
                      Offset start) {
  return Seq(self, ctx, src, start)
      .optional(Rule::annotation_block).ws().text(keyword).ws()
      .apply(Rule::open_bracket).ws()
      .star([](Seq& s) { s.apply(Rule::variable_declaration).ws(); })
      .apply(Rule::close_bracket).tail()
      .done();
}

}  // namespace

// input_params <- annotation_block? ws "in" ws open_bracket ws (variable_declaration ws)*
//                 close_bracket tail
Match input_params(NodeIndex self, Context& ctx, const Source& src, Offset start) {
  return parameter_block("in", self, ctx, src, start);
}

// output_params <- annotation_block? ws "out" ws open_bracket ws (variable_declaration ws)*
//                  close_bracket tail
Match output_params(NodeIndex self, Context& ctx, const Source& src, Offset start) {
  return parameter_block("out", self, ctx, src, start);
}

// attribute <- annotation_block? ws "attribute" sp+ type_ref sp+ variable_name tail
Match attribute(NodeIndex self, Context& ctx, const Source& src, Offset start) {
  return Seq(self, ctx, src, start)
      .optional(Rule::annotation_block).ws().text("attribute").sp()
      .apply(Rule::type_ref).sp().apply(Rule::variable_name).tail()
      .done();
}

// typedef <- annotation_block? nl* "typedef" sp+ type_dec sp+ "is" sp+ type_ref tail
Match typedef_(NodeIndex self, Context& ctx, const Source& src, Offset start) {
  return Seq(self, ctx, src, start)
      .optional(Rule::annotation_block).nl().text("typedef").sp()
      .apply(Rule::type_dec).sp().text("is").sp().apply(Rule::type_ref).tail()
      .done();
}

namespace {

// annotation_block? ws keyword lws type_dec ws open_bracket ws (member ws)* close_bracket tail:
// the shape structures and enumerations share.
Match type_body(std::string_view keyword, Rule member, NodeIndex self, Context& ctx,
                const Source& src, Offset start) {
  return Seq(self, ctx, src, start)
      .optional(Rule::annotation_block).ws().text(keyword).lws()
      .apply(Rule::type_dec).ws().apply(Rule::open_bracket).ws()
      .star([member](Seq& s) { s.apply(member).ws(); })
      .apply(Rule::close_bracket).tail()
      .done();
}

}  // namespace

// structure <- annotation_block? ws "struct" lws type_dec ws open_bracket ws
//              (variable_declaration ws)* close_bracket tail
Match structure(NodeIndex self, Context& ctx, const Source& src, Offset start) {
  return type_body("struct", Rule::variable_declaration, self, ctx, src, start);
}

// enumeration <- annotation_block? ws "enumeration" lws type_dec ws open_bracket ws
//                (enum_value ws)* close_bracket tail
Match enumeration(NodeIndex self, Context& ctx, const Source& src, Offset start) {
  return type_body("enumeration", Rule::enum_value, self, ctx, src, start);
}

// enum_value <- annotation_block? ws variable_name lws ("=" lws number)? lws ","? tail
Match enum_value(NodeIndex self, Context& ctx, const Source& src, Offset start) {
  return Seq(self, ctx, src, start)
      .optional(Rule::annotation_block).ws().apply(Rule::variable_name).lws()
      .optional_group([](Seq& s) { s.text("=").lws().apply(Rule::number); })
      .lws().optional_text(",").tail()
      .done();
}

// variable_declaration <- annotation_block? ws type_ref ws variable_name tail
Match variable_declaration(NodeIndex self, Context& ctx, const Source& src, Offset start) {
  return Seq(self, ctx, src, start)
      .optional(Rule::annotation_block).ws().apply(Rule::type_ref).ws()
      .apply(Rule::variable_name).tail()
      .done();
}

// annotation_block <- "<**" nl* (!"**>" annotation nl*)+ "**>" ws
Match annotation_block(NodeIndex self, Context& ctx, const Source& src, Offset start) {
  return Seq(self, ctx, src, start)
      .text("<**").nl().plus(annotation_block_item).text("**>").ws()
      .done();
}

// !"**>" annotation nl*
Match annotation_block_item(NodeIndex self, Context& ctx, const Source& src, Offset start) {
  if (src.match_text(start, "**>").ok) return {false, start};
  return Seq(self, ctx, src, start).apply(Rule::annotation).nl().done();
}

// annotation <- "@" annotation_name nl* ":" annotation_content
Match annotation(NodeIndex self, Context& ctx, const Source& src, Offset start) {
  return Seq(self, ctx, src, start)
      .text("@").apply(Rule::annotation_name).nl().text(":").apply(Rule::annotation_content)
      .done();
}

// annotation_name <- [_A-Za-z]+
Match annotation_name(NodeIndex self, Context& ctx, const Source& src, Offset start) {
  return Seq(self, ctx, src, start).many(is_name_start).done();
}

// annotation_content <- every byte up to, not including, the first "@" or "**>", or up to the end
Match annotation_content(NodeIndex, Context&, const Source& src, Offset start) {
  Offset at = start;
  for (; at < src.length; ++at) {
    unsigned char c = src.at(at);
    if (c == '@' || (c == '*' && src.match_text(at, "**>").ok)) break;
  }
  return {true, at};
}

}  // namespace quellmoor::parser
// clang-format on
