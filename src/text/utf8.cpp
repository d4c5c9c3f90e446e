#include "text/utf8.h"

#include <cstdint>
#include <cstring>

namespace orva::text {
namespace {

// The end of the run of ASCII that starts at s[i], eight bytes at a time.
std::size_t ASCIIPrefix(std::string_view s, std::size_t i) {
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if ((w & 0x8080808080808080ull) != 0) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

}  // namespace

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
  for (std::size_t i = ASCIIPrefix(s, 0); i < s.size(); i = ASCIIPrefix(s, i)) {
    const std::size_t len = SequenceLength(s.substr(i));
    if (len == 0) return false;
    i += len;
  }
  return true;
}

void AppendValidUTF8(std::string& out, std::string_view s) {
  std::size_t copied = 0;  // end of the bytes already appended
  for (std::size_t i = ASCIIPrefix(s, 0); i < s.size(); i = ASCIIPrefix(s, i)) {
    const std::size_t len = SequenceLength(s.substr(i));
    if (len != 0) {
      i += len;
      continue;
    }
    out.append(s.data() + copied, i - copied);
    out.append("\xEF\xBF\xBD");
    copied = ++i;
  }
  out.append(s.data() + copied, s.size() - copied);
}

}  // namespace orva::text
