/*
 * Checks the switch away from root, the owner and name lookups and the capability sets against the
 * real kernel and user database. The switches run in a forked child through InChild, which sends
 * back a text where an empty one means success, so the test process keeps its own ids. Without
 * root the switch tests are skipped, and the owner test leaves out its chown part.
 */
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

// Uid and gid differ, so that mixing the two up would show.
constexpr uid_t kServer = 1000;
constexpr gid_t kServerGroup = 1001;

// Runs `body` in a child process, since a switch cannot be undone, and
// returns what it reported: "" for success, else what went wrong.
std::string InChild(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(fds[0]);
    // The child must end in _exit: returning would carry on with the tests in a second process and
    // run the destructor of the parent's temporary directory.
    const std::string report = body();
    (void)!::write(fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[512];
  // Reads until the child's end closes, which is why the parent closed its own write end first;
  // waiting for the child before reading could hang on a report larger than the pipe holds.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Keeps a crash before the report from passing as the empty text of success.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += " (child died)";
  return out;
}

std::string Failure(const errors::Status& st) { return st ? "" : st.error().Message(); }

TEST(SwitchToTest, LeavesNoWayBackToRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching users needs root";
  support::ScopedTempDir dir;
  const std::string secret = dir.Join("secret");
  support::WriteFile(secret, "root only\n", 0600);
  std::string report = InChild([&]() -> std::string {
    if (auto st = SwitchTo({kServer, kServerGroup}); !st) return st.error().Message();
    std::ostringstream bad;
    uid_t ru, eu, su;
    gid_t rg, eg, sg;
    ::getresuid(&ru, &eu, &su);
    ::getresgid(&rg, &eg, &sg);
    if (ru != kServer || eu != kServer || su != kServer) bad << "uids " << ru << eu << su << "; ";
    if (rg != kServerGroup || eg != kServerGroup || sg != kServerGroup) bad << "gids; ";
    gid_t groups[8];
    const int n = ::getgroups(8, groups);
    if (n != 1 || groups[0] != kServerGroup) bad << "supplementary groups: " << n << "; ";
    if (::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) != 1) bad << "new privileges allowed; ";
    if (::setresuid(0, 0, 0) == 0) bad << "setresuid(0) worked; ";
    if (::setgroups(0, nullptr) == 0) bad << "setgroups worked; ";
    // Root wrote this file with mode 0600, so an open that succeeds means that root's file access
    // survived the switch.
    if (int fd = ::open(secret.c_str(), O_RDONLY); fd >= 0) bad << "read a root-only file; ";
    if (HasEffectiveCapability(CAP_DAC_OVERRIDE)) bad << "CAP_DAC_OVERRIDE left; ";
    return bad.str();
  });
  EXPECT_EQ(report, "");
}

TEST(SwitchToTest, FailsWithoutThePrivilege) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching users needs root";
  std::string report = InChild([] {
    if (auto st = SwitchTo({65534, 65534}); !st) return "first switch: " + st.error().Message();
    return Failure(SwitchTo({kServer, kServerGroup}));
  });
  // setgroups is the first step of SwitchTo, so the missing privilege shows there, before an id
  // has changed.
  EXPECT_EQ(report, "setgroups: operation not permitted");
}

// A parent that asks for capabilities to survive the change of ids would
// leave root's powers behind a uid of 1000.
TEST(SwitchToTest, RefusesCapabilitiesKeptAcrossTheSwitch) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching users needs root";
  std::string report = InChild([] {
    if (::prctl(PR_SET_SECUREBITS, SECBIT_NO_SETUID_FIXUP, 0, 0, 0) != 0) return std::string("securebits");
    return Failure(SwitchTo({kServer, kServerGroup}));
  });
  // With this bit, leaving uid 0 does not clear the capabilities, so the setuid(0) that SwitchTo
  // tries still works. That is tested before the capability sets, hence this message and not the
  // one about capabilities left.
  EXPECT_EQ(report, "root can be regained after the switch");
}

TEST(OwnerOfTest, FollowsLinksAndReportsMissingFiles) {
  support::ScopedTempDir dir;
  auto here = OwnerOf(dir.path());
  ASSERT_TRUE(here.has_value()) << here.error().Message();
  EXPECT_EQ(here->uid, ::geteuid());
  if (::geteuid() == 0) {
    const std::string tree = dir.Join("tree");
    ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(::chown(tree.c_str(), kServer, kServerGroup), 0);
    ASSERT_EQ(::symlink(tree.c_str(), dir.Join("link").c_str()), 0);
    // The link itself belongs to root, so kServer can only come from its target.
    auto owner = OwnerOf(dir.Join("link"));
    ASSERT_TRUE(owner.has_value());
    EXPECT_EQ(owner->uid, kServer);
    EXPECT_EQ(owner->gid, kServerGroup);
  }
  auto missing = OwnerOf(dir.Join("missing"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "stat " + dir.Join("missing") + ": no such file or directory");
}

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

}  // namespace
}  // namespace orva::os::user
