// Scanning runs of bytes that a JSON reader passes over without looking at
// each: blank space between tokens, and the plain bytes of a string.
#pragma once

#include <cstddef>
#include <string_view>

namespace orva::encoding::json {

// The index of the first byte from `at` on that is not blank space
// (space, tab, line feed, carriage return), or s.size().
inline size_t SkipBlankSpace(std::string_view s, size_t at) {
  const size_t n = s.size();
  while (at < n) {
    const char c = s[at];
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
    ++at;
  }
  return at;
}

// The index of the first byte from `at` on that ends a plain run of string
// text: a quotation mark, a backslash or a control byte (below 0x20), or
// s.size(). Sets `high` when the run holds a byte from 0x80 on.
size_t ScanStringRun(std::string_view s, size_t at, bool& high);

}  // namespace orva::encoding::json
