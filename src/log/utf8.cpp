/*
 * Decodes UTF-8 by hand and trims Unicode white space on top of it. TrimSpace steps through the
 * text with DecodeRune and takes a length of 0 as one byte that is not white space, so malformed
 * input is kept.
 */
#include "log/utf8.h"

#include <unicode/uchar.h>

namespace orva::log {

std::pair<char32_t, std::size_t> DecodeRune(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len;
  char32_t cp;
  char32_t min;
  // C0 and C1 could only start overlong forms, so two-byte leads begin at C2.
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
  // E0 80 80 decodes to 0, which min (0x800) rejects as overlong.
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return {0, 0};
  return {cp, len};
}

std::string_view TrimSpace(std::string_view text) {
  // begin at text.size() means that no character to keep has been found yet.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto [cp, len] = DecodeRune(text.substr(i));
    const std::size_t step = len == 0 ? 1 : len;
    if (len == 0 || !u_isUWhiteSpace(static_cast<UChar32>(cp))) {
      if (begin == text.size()) begin = i;
      end = i + step;
    }
    i += step;
  }
  return begin == text.size() ? std::string_view{} : text.substr(begin, end - begin);
}

}  // namespace orva::log
