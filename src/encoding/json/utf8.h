// UTF-8 as the reader and the writer see it. A byte that does not start
// or continue a valid sequence (a lone continuation byte, an overlong or
// truncated sequence, an encoded surrogate, a code point above U+10FFFF)
// is invalid on its own: the reader reads each such byte as U+FFFD, the
// writer writes it as \ufffd.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orva::encoding::json::internal {

inline bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the valid sequence that starts at s[i] (1 for ASCII), or 0
// when the byte does not start one.
inline size_t Utf8Length(std::string_view s, size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  const size_t left = s.size() - i;
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && IsContinuation(p[1]) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !IsContinuation(p[1]) || !IsContinuation(p[2])) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;  // overlong
    if (c == 0xED && p[1] > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !IsContinuation(p[1]) || !IsContinuation(p[2]) || !IsContinuation(p[3])) {
      return 0;
    }
    if (c == 0xF0 && p[1] < 0x90) return 0;  // overlong
    if (c == 0xF4 && p[1] > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// Whether all of `s` is valid UTF-8.
bool IsUtf8(std::string_view s);

// Appends `s` with U+FFFD in place of each invalid byte.
void AppendValidUtf8(std::string& out, std::string_view s);

}  // namespace orva::encoding::json::internal
