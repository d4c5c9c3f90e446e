#include "encoding/json/utf8.h"

#include <cstdint>
#include <cstring>

namespace orva::encoding::json::internal {

namespace {

// The length of the leading run of ASCII in `s`, eight bytes at a time.
size_t AsciiPrefix(std::string_view s, size_t i) {
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if ((w & 0x8080808080808080ull) != 0) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

}  // namespace

bool IsUtf8(std::string_view s) {
  for (size_t i = AsciiPrefix(s, 0); i < s.size(); i = AsciiPrefix(s, i)) {
    const size_t n = Utf8Length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void AppendValidUtf8(std::string& out, std::string_view s) {
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = AsciiPrefix(s, 0); i < s.size(); i = AsciiPrefix(s, i)) {
    const size_t n = Utf8Length(s, i);
    if (n != 0) {
      i += n;
      continue;
    }
    out.append(s.data() + run, i - run);
    out.append("\xEF\xBF\xBD");
    run = ++i;
  }
  out.append(s.data() + run, s.size() - run);
}

}  // namespace orva::encoding::json::internal
