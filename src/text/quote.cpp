/*
 * Builds quoted text in two ways that share one table of ASCII escapes. The full form decodes
 * UTF-8 and asks ICU which characters are printable; the byte-wise form never decodes, so it
 * leaves everything outside ASCII alone.
 */
#include "text/quote.h"

#include <unicode/uchar.h>

#include "text/utf8.h"

namespace orva::text {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes exactly `digits` hex digits, highest first and zero-padded: 0x1b with two digits gives
// '1' at shift 4, then 'b' at shift 0.
void AppendHex(std::string& out, char32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kHex[(value >> shift) & 0xf]);
  }
}

// The escapes both quotings share: \" \\ \n \r \t, and \xhh for the other
// ASCII controls, of which `name_all` names \a \b \f \v as well. Returns
// false, appending nothing, for any other character.
bool AppendASCIIEscape(std::string& out, char32_t c, bool name_all) {
  char name = 0;
  switch (c) {
    case U'"': name = '"'; break;
    case U'\\': name = '\\'; break;
    case U'\n': name = 'n'; break;
    case U'\r': name = 'r'; break;
    case U'\t': name = 't'; break;
    // Without name_all the name stays 0, so the control falls through to the hex form below: \a
    // becomes \x07.
    case U'\a': name = name_all ? 'a' : 0; break;
    case U'\b': name = name_all ? 'b' : 0; break;
    case U'\f': name = name_all ? 'f' : 0; break;
    case U'\v': name = name_all ? 'v' : 0; break;
    default: break;
  }
  if (name != 0) {
    out.push_back('\\');
    out.push_back(name);
    return true;
  }
  if (c < 0x20 || c == 0x7f) {
    out.append("\\x");
    AppendHex(out, c, 2);
    return true;
  }
  return false;
}

}  // namespace

bool IsPrint(char32_t c) {
  if (c == U' ') return true;
  if (c < 0x7f) return c > 0x20;
  // U+007F gets here too and is refused as a control character.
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

// `text` must not view into `out`, because appending may move the buffer of `out`.
void AppendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  while (!text.empty()) {
    const auto [cp, len] = DecodeRune(text);
    // A length of 0 marks a byte that does not decode; just that byte is escaped, and decoding
    // resumes at the next one.
    if (len == 0) {
      out.append("\\x");
      AppendHex(out, static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    if (!AppendASCIIEscape(out, cp, true)) {
      if (IsPrint(cp)) {
        out.append(text.substr(0, len));
      } else if (cp < 0x10000) {
        out.append("\\u");
        AppendHex(out, cp, 4);
      } else {
        out.append("\\U");
        AppendHex(out, cp, 8);
      }
    }
    text.remove_prefix(len);
  }
  out.push_back('"');
}

std::string Quote(std::string_view text) {
  std::string out;
  // Room for the text and its two quotes; escapes may make the string grow further.
  out.reserve(text.size() + 2);
  AppendQuoted(out, text);
  return out;
}

std::string QuoteBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const char ch : text) {
    if (!AppendASCIIEscape(out, static_cast<unsigned char>(ch), false)) out.push_back(ch);
  }
  out.push_back('"');
  return out;
}

}  // namespace orva::text
