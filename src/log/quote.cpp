#include "log/quote.h"

#include <unicode/uchar.h>

namespace orva::log {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendHex(std::string& out, char32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kHex[(value >> shift) & 0xf]);
  }
}

// Decodes one UTF-8 sequence at the start of `s` (not empty). Returns the
// code point and its length, or length 0 when the first byte does not begin
// a valid sequence: overlong forms, surrogates and values above U+10FFFF
// are invalid, and an invalid sequence is consumed one byte at a time.
std::pair<char32_t, std::size_t> DecodeRune(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len;
  char32_t cp;
  char32_t min;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2, cp = b0 & 0x1f, min = 0x80;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3, cp = b0 & 0x0f, min = 0x800;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {0, 0};
  }
  if (s.size() < len) return {0, 0};
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xc0) != 0x80) return {0, 0};
    cp = (cp << 6) | (b & 0x3f);
  }
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return {0, 0};
  return {cp, len};
}

}  // namespace

bool IsPrint(char32_t c) {
  if (c == U' ') return true;
  if (c < 0x7f) return c > 0x20;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_UNASSIGNED:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    default:
      return true;
  }
}

void AppendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  while (!text.empty()) {
    const auto [cp, len] = DecodeRune(text);
    if (len == 0) {
      out.append("\\x");
      AppendHex(out, static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    if (cp == U'"' || cp == U'\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(cp));
    } else if (IsPrint(cp)) {
      out.append(text.substr(0, len));
    } else {
      switch (cp) {
        case U'\a': out.append("\\a"); break;
        case U'\b': out.append("\\b"); break;
        case U'\f': out.append("\\f"); break;
        case U'\n': out.append("\\n"); break;
        case U'\r': out.append("\\r"); break;
        case U'\t': out.append("\\t"); break;
        case U'\v': out.append("\\v"); break;
        default:
          if (cp < 0x20 || cp == 0x7f) {
            out.append("\\x");
            AppendHex(out, cp, 2);
          } else if (cp < 0x10000) {
            out.append("\\u");
            AppendHex(out, cp, 4);
          } else {
            out.append("\\U");
            AppendHex(out, cp, 8);
          }
      }
    }
    text.remove_prefix(len);
  }
  out.push_back('"');
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  AppendQuoted(out, text);
  return out;
}

}  // namespace orva::log
