// The logger under a wall clock set by the test (a program of its own: the
// fake clock replaces clock_gettime for everything in it).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "log/console.h"
#include "log/logger.h"
#include "testing/support/fake_clock.h"

namespace orva::log {
namespace {

// A clock past 2262 is where one 64-bit count of nanoseconds since 1970
// ends; such a stamp came out as a year in the 18th century.
TEST(LoggerClock, StampsTimesPastTheNanosecondRange) {
  const struct {
    timespec now;
    const char* ts;
  } cases[] = {
      {{10413792000, 500000000}, "ts=2300-01-01T00:00:00Z "},
      {{253402300799, 999999999}, "ts=9999-12-31T23:59:59Z "},
      {{1797679195, 0}, "ts=2026-12-19T11:19:55Z "},
  };
  for (const auto& c : cases) {
    auto stream = std::make_shared<BufferStream>();
    const LoggerPtr root = New("Migration")->WithOutput(NewConsoleWriter(stream, Level::Info, false));
    {
      testing::support::FakeClock clock(c.now);
      root->Info()->Log("Backup created");
    }
    EXPECT_TRUE(stream->Contents().starts_with(c.ts)) << stream->Contents();
  }
}

}  // namespace
}  // namespace orva::log
