/*
 * Checks the text of durations from a table that covers rounding, unit changes and trailing zeros.
 */
#include "text/duration.h"

#include <gtest/gtest.h>

#include <chrono>

namespace orva::text {
namespace {

using std::chrono::milliseconds;

TEST(Duration, AsGoPrintsItToTheMillisecond) {
  using std::chrono::nanoseconds;
  // The rows at 499 and 500 microseconds pin the rounding: adding half a millisecond gives 999,999
  // ns, which truncates to 0, and 1,000,000 ns, which gives 1.
  const struct {
    nanoseconds in;
    const char* want;
  } cases[] = {
      {nanoseconds(0), "0s"},
      {nanoseconds(-5), "0s"},
      {std::chrono::microseconds(499), "0s"},
      {std::chrono::microseconds(500), "1ms"},
      {milliseconds(7), "7ms"},
      {milliseconds(999), "999ms"},
      {milliseconds(1000), "1s"},
      {milliseconds(1234), "1.234s"},
      {milliseconds(1500), "1.5s"},
      {milliseconds(10050), "10.05s"},
      {milliseconds(60000), "1m0s"},
      {milliseconds(125500), "2m5.5s"},
      {std::chrono::seconds(3603), "1h0m3s"},
      {std::chrono::hours(26) + milliseconds(1), "26h0m0.001s"},
  };
  for (const auto& c : cases) EXPECT_EQ(Duration(c.in), c.want) << c.in.count() << "ns";
}

}  // namespace
}  // namespace orva::text
