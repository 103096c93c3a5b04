#include "quellmoor/collect/model_error.h"

#include <iterator>
#include <string_view>

#include "quellmoor/collect/pretty.h"

namespace quellmoor::collect {

namespace {

using E = ModelError;

// The constant pieces of one message. A variant writes its lead, then what it inserts (a name, a
// rule, a text or a pretty text) with the middle and the last piece between; the pieces a variant
// does not reach are empty. No message text lives anywhere else.
struct Pieces {
  std::string_view lead;
  std::string_view middle;
  std::string_view last;
};

// Indexed by the variant's number.
constexpr Pieces kPieces[] = {
    {"Unexpected Node: ", " in '", "'!"},
    {"Could not parse file: ", "", ""},
    {"Could not parse source string: ", "", ""},
    {"Could not read file: ", "", ""},
    {"This error means the program has a bug: ", "", ""},
    {"The Interface: '", "' already exists!\nFirst Interface\n", "\nSecond Interface\n"},
    {"The Field: '", "' already exists!", ""},
    {"The Struct: '", "' already exists.\nFirst Struct\n", "\nSecond Struct\n"},
    {"The attribute: '", "' already exists.\nFirst Attribute\n", "\nSecond Attribute\n"},
    {"The typedef: '", "' already exists.\nFirst typedef\n", "\nSecond typedef\n"},
    {"The Version: '", "' already exists.\n", ""},
    {"The Method: '", "' already exists.\nFirst Method\n", "\nSecond Method\n"},
    {"The Package: '", "' already exists.\n", ""},
    {"The Enumeration: '", "' already exists.\nFirst Enum\n", "\nSecond Enum\n"},
    {"Could not convert '", "' to an Integer.", ""},
    {"The Enum Value: '", "' already exists.\nFirst Enum Value\n", "\nSecond Enum Value\n"},
    {"The Type Collection: '", "' already exists.\nFirst Type Collection\n",
     "\nSecond Type Collection\n"},
    {"The Type collection requires a name\n", "", ""},
};
static_assert(std::size(kPieces) == std::variant_size_v<ModelError::Variant>);

void version_part(std::string& out, const std::optional<std::uint32_t>& part) {
  out += part ? std::to_string(*part) : "None";
}

// The variants' parts, in the order lead, middle and last are written around them.

template <class V>
requires requires(const V& v, std::string& out) {
  v.first.name;
  v.second.fmt_debug(out, 0u);
}
void append_parts(std::string& out, const Pieces& p, const V& v) {
  out += p.lead;
  out += v.first.name;
  out += p.middle;
  v.first.fmt_debug(out, 0);
  out += p.last;
  v.second.fmt_debug(out, 0);
}

// One inserted string and nothing after the closing piece.
void append_text(std::string& out, const Pieces& p, std::string_view text) {
  out += p.lead;
  out += text;
  out += p.middle;
}

void append_parts(std::string& out, const Pieces& p, const E::UnexpectedNode& v) {
  out += p.lead;
  out += parser::rule_name(v.rule);
  out += p.middle;
  out += v.context;
  out += p.last;
}
void append_parts(std::string& out, const Pieces& p, const E::CouldNotParseFile& v) {
  out += p.lead;
  pretty::quoted_path(out, v.path);
}
void append_parts(std::string& out, const Pieces& p, const E::CouldNotParseSource& v) {
  out += p.lead;
  pretty::quoted_string(out, v.text);
}
void append_parts(std::string& out, const Pieces& p, const E::CouldNotReadFile& v) {
  append_text(out, p, v.error.debug_text());
}
void append_parts(std::string& out, const Pieces& p, const E::ProgramBug& v) {
  append_text(out, p, v.description);
}
void append_parts(std::string& out, const Pieces& p, const E::DuplicateField& v) {
  append_text(out, p, v.name);
}
void append_parts(std::string& out, const Pieces& p, const E::CouldNotConvertInteger& v) {
  append_text(out, p, v.text);
}
void append_parts(std::string& out, const Pieces& p, const E::TypeCollectionNameRequired& v) {
  append_text(out, p, v.source_text);
}
// A version has no name: it is identified by "<major>.<minor>".
void append_parts(std::string& out, const Pieces& p, const E::DuplicateVersion& v) {
  out += p.lead;
  version_part(out, v.stored.major);
  out += '.';
  version_part(out, v.stored.minor);
  out += p.middle;
  v.stored.fmt_debug(out, 0);
}
// A package is identified by its dotted name.
void append_parts(std::string& out, const Pieces& p, const E::DuplicatePackage& v) {
  out += p.lead;
  for (std::size_t i = 0; i < v.stored.path.size(); ++i) {
    if (i != 0) out += '.';
    out += v.stored.path[i];
  }
  out += p.middle;
  v.stored.fmt_debug(out, 0);
}

}  // namespace

void ModelError::append_message(std::string& out) const {
  const Pieces& pieces = kPieces[value_.index()];
  std::visit([&](const auto& v) { append_parts(out, pieces, v); }, value_);
}

std::string ModelError::message() const {
  std::string out;
  append_message(out);
  return out;
}

}  // namespace quellmoor::collect
