// Scanning runs of bytes that a JSON reader passes over without looking at
// each: blank space between tokens, and the plain bytes of a string. Both
// read sixteen bytes at a time where the processor can, but never past the
// end of the text. Inline: the reader calls them at every token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orva::encoding::json {

inline bool IsBlank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The index of the first byte from `at` on that is not blank space
// (space, tab, line feed, carriage return), or s.size().
inline size_t SkipBlankSpace(std::string_view s, size_t at) {
  const size_t n = s.size();
  const char* p = s.data();
  // Most runs are none or one byte (", " and ": "); indentation is longer.
  if (at >= n || !IsBlank(p[at])) return at;
  ++at;
  if (at >= n || !IsBlank(p[at])) return at;
#if defined(__SSE2__)
  // Indentation is spaces: sixteen at a time, the other blank bytes one by
  // one.
  const __m128i space = _mm_set1_epi8(' ');
  while (at + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    const unsigned other =
        ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, space))) & 0xFFFFu;
    if (other == 0) {
      at += 16;
      continue;
    }
    at += static_cast<size_t>(__builtin_ctz(other));
    if (!IsBlank(p[at])) return at;
    ++at;
  }
#endif
  while (at < n && IsBlank(p[at])) ++at;
  return at;
}

// The index of the first byte from `at` on that ends a plain run of string
// text: a quotation mark, a backslash or a control byte (below 0x20), or
// s.size(). Sets `high` when the run holds a byte from 0x80 on.
inline size_t ScanStringRun(std::string_view s, size_t at, bool& high) {
  const size_t n = s.size();
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1F);
  while (at + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    // Bytes up to 0x1F are those whose unsigned maximum with 0x1F is 0x1F.
    const __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                     _mm_cmpeq_epi8(_mm_max_epu8(v, control), control));
    const unsigned ends = static_cast<unsigned>(_mm_movemask_epi8(stop));
    const unsigned highs = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (ends != 0) {
      const unsigned k = static_cast<unsigned>(__builtin_ctz(ends));
      if ((highs & ((1u << k) - 1)) != 0) high = true;
      return at + k;
    }
    if (highs != 0) high = true;
    at += 16;
  }
#endif
  unsigned char any = 0;
  while (at < n) {
    const unsigned char c = p[at];
    if (c == '"' || c == '\\' || c < 0x20) break;
    any |= c;
    ++at;
  }
  if (any & 0x80) high = true;
  return at;
}

}  // namespace orva::encoding::json
