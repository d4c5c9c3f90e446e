#include "os/user/user.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/securebits.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "testing/support/files.h"
#include "testing/support/temp_dir.h"

namespace orva::os::user {
namespace {

namespace support = testing::support;

TEST(NameOfTest, NamesRootAndNothingForAnUnknownUid) {
  EXPECT_EQ(NameOf(0), "root");
  EXPECT_EQ(NameOf(3999999), "");
  EXPECT_EQ(Describe(0), "0 (root)");
  EXPECT_EQ(Describe(3999999), "3999999");
}

// The effective set as the kernel reports it in /proc, read independently of
// capget.
TEST(CapabilitiesTest, AgreeWithProcStatus) {
  std::ifstream status("/proc/self/status");
  std::string line;
  std::uint64_t eff = 0;
  bool found = false;
  while (std::getline(status, line)) {
    if (line.starts_with("CapEff:")) {
      eff = std::stoull(line.substr(7), nullptr, 16);
      found = true;
    }
  }
  if (!found) GTEST_SKIP() << "no /proc/self/status";
  auto sets = Capabilities();
  ASSERT_TRUE(sets.has_value()) << sets.error().Message();
  EXPECT_EQ(sets->effective, eff);
  EXPECT_EQ(HasEffectiveCapability(CAP_CHOWN), (eff & 1) != 0);
  EXPECT_FALSE(HasEffectiveCapability(-1));
  EXPECT_FALSE(HasEffectiveCapability(64));
}

}  // namespace
}  // namespace orva::os::user
