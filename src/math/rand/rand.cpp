#include "math/rand/rand.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <limits>

namespace orva::math::rand {

errors::Status Read(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    // A call may deliver fewer bytes than asked for, so each round continues behind those already
    // filled.
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errors::Fail(errors::SystemError("getrandom", "", errno));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

errors::Result<uint64_t> Below(uint64_t n) {
  if (n == 0) return errors::Fail("random number below 0 requested");
  // Draws at or above the largest multiple of n would favour small results;
  // they are thrown away and drawn again.
  const uint64_t limit =
      std::numeric_limits<uint64_t>::max() -
      std::numeric_limits<uint64_t>::max() % n;
  for (;;) {
    std::array<uint8_t, 8> bytes{};
    ORVA_TRY(Read(bytes));
    uint64_t v = 0;
    for (const uint8_t b : bytes) v = v << 8 | b;
    // limit is a multiple of n, so each remainder has equally many draws behind it; at least half
    // of the draws pass.
    if (v < limit) return v % n;
  }
}

errors::Result<std::string> StringWithCharset(size_t n,
                                              std::string_view charset) {
  if (charset.empty()) return errors::Fail("random text from an empty alphabet");
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    out += charset[ORVA_TRY(Below(charset.size()))];
  }
  return out;
}

errors::Result<std::string> UUIDv4() {
  std::array<uint8_t, 16> b{};
  ORVA_TRY(Read(b));
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);  // variant 10
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0x0f];
  }
  return out;
}

}  // namespace orva::math::rand
