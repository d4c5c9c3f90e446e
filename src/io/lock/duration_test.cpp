/*
 * Checks the accepted and refused spellings of a duration, and the text written for whole and
 * broken seconds.
 */
#include "io/lock/duration.h"

#include <gtest/gtest.h>

namespace orva::io::lock {
namespace {

using std::chrono::seconds;

TEST(ParseDurationTest, Forms) {
  const struct {
    const char* text;
    std::optional<seconds> want;
  } cases[] = {
      {"0", seconds(0)},
      {"30s", seconds(30)},
      {"10m", seconds(600)},
      {"1h30m", seconds(5400)},
      {"1h0m5s", seconds(3605)},
      {"90m", seconds(5400)},
      {"0s", seconds(0)},
      {"", std::nullopt},
      {"30", std::nullopt},        // no unit
      {"-5s", std::nullopt},
      {"1.5h", std::nullopt},
      {"5ms", std::nullopt},
      {"30m1h", std::nullopt},     // larger unit after a smaller one
      {"1m1m", std::nullopt},
      {"s", std::nullopt},
      {"10 m", std::nullopt},
      {"99999999999999999999s", std::nullopt},
      {"1000000h", std::nullopt},  // past a hundred years
  };
  // The two large inputs fail at different checks: the twenty nines while digits are read,
  // 1000000h only once multiplied to 3600000000 seconds. "5ms" reads as five minutes, then fails
  // because s has no number.
  for (const auto& c : cases) {
    EXPECT_EQ(ParseDuration(c.text), c.want) << '"' << c.text << '"';
  }
}

TEST(FormatDurationTest, WholeSeconds) {
  EXPECT_EQ(FormatDuration(seconds(0)), "0s");
  // Cut, not rounded: 5999 ms is still 5 seconds.
  EXPECT_EQ(FormatDuration(std::chrono::milliseconds(5999)), "5s");
  EXPECT_EQ(FormatDuration(seconds(600)), "10m0s");
  EXPECT_EQ(FormatDuration(seconds(5405)), "1h30m5s");
}

}  // namespace
}  // namespace orva::io::lock
