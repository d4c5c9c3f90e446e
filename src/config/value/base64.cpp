/*
 * Decodes base64 in groups of four characters, each worth six bits, which Emit packs into up to
 * three bytes. One index runs over the whole input, line breaks included, so the offsets in errors
 * count them too. Only padding or the end of input at a group boundary finishes the loop
 * successfully.
 */
#include "config/value/base64.h"

#include <array>
#include <cstdint>

namespace orva::config::value {
namespace {

int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

std::unexpected<errors::Error> Corrupt(size_t at) {
  return errors::Fail("illegal base64 data at input byte " +
                      std::to_string(at));
}

// Two sextets carry one byte and three carry two, hence the j - 1 passed for a padded group.
// "QQ==" gives 16 and 16, so v is 0x410000 and the single byte is 0x41, "A".
void Emit(std::string& out, const std::array<int, 4>& q, int bytes) {
  const uint32_t v = static_cast<uint32_t>(q[0]) << 18 |
                     static_cast<uint32_t>(q[1]) << 12 |
                     static_cast<uint32_t>(q[2]) << 6 |
                     static_cast<uint32_t>(q[3]);
  out += static_cast<char>(v >> 16 & 0xff);
  if (bytes > 1) out += static_cast<char>(v >> 8 & 0xff);
  if (bytes > 2) out += static_cast<char>(v & 0xff);
}

}  // namespace

errors::Result<std::string> DecodeBase64(std::string_view s) {
  std::string out;
  size_t i = 0;
  auto skip_breaks = [&] {
    while (i < s.size() && IsLineBreak(s[i])) ++i;
  };
  for (;;) {
    std::array<int, 4> q{};
    int j = 0;
    while (j < 4) {
      if (i == s.size()) {
        // Ending between groups is the normal finish; empty input gives an empty string.
        if (j == 0) return out;
        return Corrupt(i - static_cast<size_t>(j));
      }
      const char c = s[i++];
      if (IsLineBreak(c)) continue;
      if (c == '=') {
        // Padding ends the data: "xx==" or "xxx=".
        if (j < 2) return Corrupt(i - 1);
        if (j == 2) {
          // Line breaks may also stand between the two padding characters.
          skip_breaks();
          if (i == s.size()) return Corrupt(s.size());
          if (s[i] != '=') return Corrupt(i - 1);
          ++i;
        }
        skip_breaks();
        if (i < s.size()) return Corrupt(i);
        Emit(out, q, j - 1);
        return out;
      }
      const int v = Sextet(c);
      if (v < 0) return Corrupt(i - 1);
      q[static_cast<size_t>(j++)] = v;
    }
    Emit(out, q, 3);
  }
}

}  // namespace orva::config::value
