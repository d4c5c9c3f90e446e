// UTF-8 sequences: their length, their code point, and whole-text checks.
// A byte that does not start or continue a valid sequence (a lone
// continuation byte, an overlong or truncated sequence, an encoded
// surrogate, a code point above U+10FFFF) is invalid on its own, the same
// for every caller: the quoting, the trimming, the JSON reader and writer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace orva::text {

// Length (1 to 4) of the valid UTF-8 sequence at the start of `s`, or 0
// when `s` is empty or its first byte does not begin a valid sequence.
// Inline: the JSON writer asks for it at every byte from 0x80 on.
inline std::size_t SequenceLength(std::string_view s) {
  if (s.empty()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char c = p[0];
  const auto cont = [p](std::size_t k) { return (p[k] & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return s.size() >= 2 && cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (s.size() < 3 || !cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;  // overlong
    if (c == 0xED && p[1] > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (s.size() < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;  // overlong
    if (c == 0xF4 && p[1] > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// Decodes the UTF-8 sequence at the start of `s` (not empty). Returns the
// code point and its length, or length 0 when the first byte does not
// begin a valid sequence; an invalid sequence is consumed one byte at a
// time.
std::pair<char32_t, std::size_t> DecodeRune(std::string_view s);

// Whether the whole of `s` is valid UTF-8. Runs of ASCII go eight bytes at
// a time.
bool IsValidUTF8(std::string_view s);

// Appends `s` with U+FFFD in place of each byte that does not start or
// continue a valid sequence, so that the result is valid UTF-8.
void AppendValidUTF8(std::string& out, std::string_view s);

}  // namespace orva::text
