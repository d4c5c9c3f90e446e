#include "text/utf8.h"

#include <cstdint>
#include <cstring>

namespace orva::text {

std::pair<char32_t, std::size_t> DecodeRune(std::string_view s) {
  const std::size_t len = SequenceLength(s);
  if (len == 0) return {0, 0};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  // The lead byte keeps 7, 5, 4 or 3 bits of the code point.
  static constexpr unsigned char kLeadMask[] = {0, 0x7f, 0x1f, 0x0f, 0x07};
  char32_t cp = p[0] & kLeadMask[len];
  for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (p[i] & 0x3f);
  return {cp, len};
}

bool IsValidUTF8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0;
  while (i < s.size()) {
    if (i + 8 <= s.size()) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if ((w & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    const std::size_t len = SequenceLength(s.substr(i));
    if (len == 0) return false;
    i += len;
  }
  return true;
}

}  // namespace orva::text
