/*
 * Quotes text for logs so that the result is printable and shows each odd byte or character as an
 * escape. The input is decoded one character at a time; printable ones are copied, the rest become
 * a short escape such as \n or a hexadecimal one whose width depends on the value.
 */
#include "log/quote.h"

#include <unicode/uchar.h>

#include "log/utf8.h"

namespace orva::log {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes the highest digit first and pads with zeros: 0xad with four digits gives 00ad.
void AppendHex(std::string& out, char32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kHex[(value >> shift) & 0xf]);
  }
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
    // A length of 0 means that no character could be decoded. One byte is escaped and skipped, so
    // the loop always advances.
    if (len == 0) {
      out.append("\\x");
      AppendHex(out, static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    // Tested before IsPrint, which accepts both characters and would let them through unescaped.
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
