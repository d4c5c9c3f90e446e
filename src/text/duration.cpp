#include "text/duration.h"

#include <cstdint>

namespace orva::text {

std::string Duration(std::chrono::nanoseconds d) {
  if (d.count() < 0) d = {};
  // Halves round up, as Go rounds (std::chrono::round would round to even).
  const std::int64_t ms = (d.count() + 500'000) / 1'000'000;
  if (ms == 0) return "0s";
  if (ms < 1000) return std::to_string(ms) + "ms";
  std::string text;
  const std::int64_t hours = ms / 3'600'000, minutes = ms / 60'000 % 60;
  if (hours > 0) text += std::to_string(hours) + "h";
  if (hours > 0 || minutes > 0) text += std::to_string(minutes) + "m";
  text += std::to_string(ms / 1000 % 60);
  if (std::int64_t frac = ms % 1000; frac != 0) {
    std::string digits = std::to_string(frac + 1000).substr(1);  // three, with leading zeros
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text + "s";
}

}  // namespace orva::text
