#include "quellmoor/collect/pretty.h"

#include <charconv>

#include "quellmoor/collect/utf8.h"
#include "unicode_table.h"

namespace quellmoor::collect::pretty {

namespace {

enum class Form { String, Path };

// The two-character escape of an ASCII character, or 0 when it has none.
constexpr char short_escape(unsigned char byte, Form form) {
  switch (byte) {
    case '\0':
      return '0';
    case '\t':
      return 't';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '\'':
      return form == Form::Path ? '\'' : 0;
    default:
      return 0;
  }
}

void hex_escape(std::string& out, char32_t c) {
  char digits[8];
  auto end = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint32_t>(c), 16).ptr;
  out += "\\u{";
  out.append(digits, end);
  out += '}';
}

void byte_escape(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

// The ASCII bytes written as themselves, by form; one lookup per byte in the common case.
struct PlainBytes {
  bool string[128];
  bool path[128];
  constexpr PlainBytes() : string(), path() {
    for (unsigned b = 0x20; b < 0x7F; ++b) {
      string[b] = short_escape(static_cast<unsigned char>(b), Form::String) == 0;
      path[b] = short_escape(static_cast<unsigned char>(b), Form::Path) == 0;
    }
  }
};
constexpr PlainBytes kPlain;

void quoted(std::string& out, std::string_view text, Form form) {
  const bool* plain = form == Form::Path ? kPlain.path : kPlain.string;
  out += '"';
  // Characters written as themselves accumulate in [run, at) and are appended in one go.
  std::size_t run = 0;
  std::size_t at = 0;
  auto flush = [&] { out.append(text, run, at - run); };
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      if (plain[byte]) {
        ++at;
        continue;
      }
      flush();
      if (char e = short_escape(byte, form)) {
        out += '\\';
        out += e;
      } else {
        hex_escape(out, byte);
      }
      run = ++at;
      continue;
    }
    char32_t c;
    const unsigned length = utf8::decode(text, at, c);
    if (length != 0 && !unicode::must_escape(c)) {
      at += length;
      continue;
    }
    flush();
    if (length != 0) {
      hex_escape(out, c);
      at += length;
    } else if (form == Form::Path) {
      byte_escape(out, byte);
      ++at;
    } else {
      // Model strings are valid UTF-8; should one not be, the output stays valid all the same.
      out += "\xEF\xBF\xBD";
      ++at;
    }
    run = at;
  }
  flush();
  out += '"';
}

}  // namespace

void quoted_string(std::string& out, std::string_view text) {
  quoted(out, text, Form::String);
}

void quoted_path(std::string& out, std::string_view bytes) {
  quoted(out, bytes, Form::Path);
}

}  // namespace quellmoor::collect::pretty
