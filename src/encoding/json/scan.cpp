/*
 * Finds where plain string text ends, one byte at a time.
 */
#include "encoding/json/scan.h"

namespace orva::encoding::json {

size_t ScanStringRun(std::string_view s, size_t at, bool& high) {
  const size_t n = s.size();
  // As signed char, bytes from 0x80 on would test below 0x20.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  unsigned char any = 0;
  while (at < n) {
    const unsigned char c = p[at];
    if (c == '"' || c == '\\' || c < 0x20) break;
    any |= c;
    ++at;
  }
  // Never cleared here, so an earlier true stays.
  if (any & 0x80) high = true;
  return at;
}

}  // namespace orva::encoding::json
