/*
 * Checks the /proc/stat reader against a fixture with known tick counts, then the sysconf and
 * /proc readers against the running machine.
 */
#include "psutil/host.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace orva::psutil::host {
namespace {

TEST(HostTest, TimesFromStatFile) {
  auto t = CPUTimes("testdata/proc/stat");
  ASSERT_TRUE(t.has_value());
  double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  EXPECT_DOUBLE_EQ(t->user, 100 / ticks);
  EXPECT_DOUBLE_EQ(t->nice, 20 / ticks);
  EXPECT_DOUBLE_EQ(t->steal, 10 / ticks);
  EXPECT_DOUBLE_EQ(t->guest_nice, 0);
  // The per-processor lines are not the aggregate.
  EXPECT_DOUBLE_EQ(t->idle, 800 / ticks);

  // A readable file without a usable cpu line fails too, and a missing one keeps its not-exist
  // error on the way through CPUTimes.
  EXPECT_FALSE(CPUTimes("testdata/proc/cpuinfo").has_value());
  EXPECT_TRUE(IsNotExist(CPUTimes("testdata/proc/missing").error()));
}

TEST(HostTest, RealHost) {
  EXPECT_GE(*LogicalCount(), 1);
  auto t = CPUTimes("/proc/stat");
  ASSERT_TRUE(t.has_value());
  EXPECT_GT(t->user + t->system + t->idle, 0);
}

}  // namespace
}  // namespace orva::psutil::host
