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

#include "os/user/self.h"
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
      // Skips the 7 characters of "CapEff:"; stoull passes over the white space and reads hex, so
      // 0000000000000003 gives 3, which is bits 0 and 1.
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

// The effective group and the supplementary ones, and no other. As root a
// child takes groups of its own, so that the answer is not root's groups.
TEST(SelfTest, InOwnGroupsAreTheEffectiveAndSupplementaryGroups) {
  if (::geteuid() != 0) {
    EXPECT_TRUE(InOwnGroups(::getegid()));
    GTEST_SKIP() << "setting the groups needs root";
  }
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const gid_t supplementary[] = {4242, 4244};
    if (::setgroups(2, supplementary) != 0 || ::setresgid(4343, 4343, 4343) != 0) ::_exit(2);
    const bool ok = InOwnGroups(4343) && InOwnGroups(4242) && InOwnGroups(4244) &&
                    !InOwnGroups(4243) && !InOwnGroups(0);
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace orva::os::user
