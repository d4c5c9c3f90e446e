/*
 * Reads a duration in one pass from left to right, adding up number and unit pairs as seconds, and
 * writes one back through text::Duration.
 */
#include "io/lock/duration.h"

#include <cstdint>

#include "text/duration.h"

namespace orva::io::lock {

std::optional<std::chrono::seconds> ParseDuration(std::string_view text) {
  if (text == "0") return std::chrono::seconds(0);
  constexpr std::int64_t kMaxSeconds = 100LL * 366 * 24 * 3600;
  struct Unit {
    char name;
    std::int64_t seconds;
  };
  constexpr Unit kUnits[] = {{'h', 3600}, {'m', 60}, {'s', 1}};
  std::size_t next_unit = 0;  // units must come larger first, each once
  std::int64_t total = 0;
  std::size_t i = 0;
  if (text.empty()) return std::nullopt;
  while (i < text.size()) {
    std::int64_t n = 0;
    const std::size_t start = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      n = n * 10 + (text[i] - '0');
      // Checked at each digit, so neither the next step nor the product with 3600 can overflow 64
      // bits.
      if (n > kMaxSeconds) return std::nullopt;
    }
    if (i == start || i == text.size()) return std::nullopt;
    const char unit = text[i++];
    while (next_unit < std::size(kUnits) && kUnits[next_unit].name != unit) ++next_unit;
    if (next_unit == std::size(kUnits)) return std::nullopt;
    // Stepping past the unit makes a repeated or larger one fail: "1h30m" gives 3600 + 1800,
    // "1m1m" finds no second m.
    total += n * kUnits[next_unit++].seconds;
    if (total > kMaxSeconds) return std::nullopt;
  }
  return std::chrono::seconds(total);
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  return text::Duration(std::chrono::duration_cast<std::chrono::seconds>(d));
}

}  // namespace orva::io::lock
