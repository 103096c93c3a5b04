// The pretty text: the one multi-line rendering of model values and class values.
//
// A record lists its fields in a field table (fields.h) and names itself in `class_name`; its
// `fmt_debug(out, depth)` hands both to the one record writer:
//
//   void fmt_debug(std::string& out, unsigned depth) const {
//     pretty::fmt_record(out, *this, depth);
//   }
//
// Field values render through the `pretty::fmt_value` overloads: unsigned integers in decimal,
// booleans as true/false, strings in the quoted string form, vectors and optionals with the
// generic list and optional renderings, and any type with a `fmt_debug` member as a record. No
// rendering starts or ends with a line break.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace quellmoor::collect::pretty {

// Appends depth x 4 blanks.
inline void indent(std::string& out, unsigned depth) {
  // Copied from a row of blanks rather than filled blank by blank.
  static constexpr std::string_view kBlanks =
      "                                                                ";
  std::size_t count = std::size_t{depth} * 4;
  for (; count > kBlanks.size(); count -= kBlanks.size()) out += kBlanks;
  out.append(kBlanks.data(), count);
}

// The quoted string form: double quotes around the text, with \0 \t \n \r \" \\ and \u{hex} for
// Grapheme_Extend and non-printable characters. The text must be valid UTF-8.
void quoted_string(std::string& out, std::string_view text);
// The quoted path form: the quoted string form that also escapes the apostrophe, over bytes that
// need not be UTF-8; each byte outside a well-formed character is written as \xHH.
void quoted_path(std::string& out, std::string_view bytes);

inline void fmt_value(std::string& out, bool value, unsigned) {
  out += value ? "true" : "false";
}
inline void fmt_value(std::string& out, std::uint32_t value, unsigned) {
  out += std::to_string(value);
}
inline void fmt_value(std::string& out, std::uint64_t value, unsigned) {
  out += std::to_string(value);
}
template <class A>
void fmt_value(std::string& out, const std::basic_string<char, std::char_traits<char>, A>& value,
               unsigned) {
  quoted_string(out, value);
}
// A string literal would otherwise convert to bool.
void fmt_value(std::string& out, const char* value, unsigned) = delete;

template <class T>
concept Renderable = requires(const T& v, std::string& out, unsigned d) {
  v.fmt_debug(out, d);
};

template <Renderable T>
void fmt_value(std::string& out, const T& value, unsigned depth) {
  value.fmt_debug(out, depth);
}

template <class T, class A>
void fmt_value(std::string& out, const std::vector<T, A>& items, unsigned depth);
template <class T>
void fmt_value(std::string& out, const std::optional<T>& value, unsigned depth);

// The ordered list rendering: "[]" when empty, else one item per line, each followed by ",".
template <class T, class A>
void fmt_value(std::string& out, const std::vector<T, A>& items, unsigned depth) {
  if (items.empty()) {
    out += "[]";
    return;
  }
  out += "[\n";
  for (const T& item : items) {
    indent(out, depth + 1);
    fmt_value(out, item, depth + 1);
    out += ",\n";
  }
  indent(out, depth);
  out += ']';
}

// The optional value rendering: "None", or "Some(" with the held value on its own line.
template <class T>
void fmt_value(std::string& out, const std::optional<T>& value, unsigned depth) {
  if (!value) {
    out += "None";
    return;
  }
  out += "Some(\n";
  indent(out, depth + 1);
  fmt_value(out, *value, depth + 1);
  out += ",\n";
  indent(out, depth);
  out += ')';
}

// Writes one record: the type name and "{", one line per field, then "}" at the record's depth.
class Record {
 public:
  Record(std::string& out, std::string_view type_name, unsigned depth) : out_(out), depth_(depth) {
    out_ += type_name;
    out_ += " {\n";
  }
  template <class T>
  Record& field(std::string_view name, const T& value) {
    indent(out_, depth_ + 1);
    out_ += name;
    out_ += ": ";
    fmt_value(out_, value, depth_ + 1);
    out_ += ",\n";
    return *this;
  }
  void finish() {
    indent(out_, depth_);
    out_ += '}';
  }

 private:
  std::string& out_;
  unsigned depth_;
};

// A record with a field table: its class name, then every field of fields() in order.
template <class C>
void fmt_record(std::string& out, const C& value, unsigned depth) {
  Record record(out, C::class_name, depth);
  std::apply([&](auto... f) { (record.field(f.name, value.*f.member), ...); }, C::fields());
  record.finish();
}

}  // namespace quellmoor::collect::pretty
