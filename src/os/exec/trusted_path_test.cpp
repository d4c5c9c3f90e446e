/*
 * Builds a tree of directories, scripts and links owned partly by root and partly by uid 1000, and
 * checks which paths into it root may run. The fixture makes a fresh tree before a test and skips
 * unless run as root. One test compares the messages of CheckTrustedByRoot with a table; the other
 * goes through exec::Run and looks for the file the scripts create, which shows whether a program
 * really started.
 */
#include "os/exec/trusted_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "os/exec/run.h"
#include "testing/support/files.h"
#include "testing/support/temp_dir.h"

namespace orva::os::exec {
namespace {

namespace support = orva::testing::support;

constexpr uid_t kUser = 1000;

// A tree in which some names another user may change, some only root.
class TrustedPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "files of another user need root";
    // If a directory above the tree were open to others, the check would refuse the paths below
    // for that reason, and the cases could not give their own answers.
    if (auto base = CheckTrustedByRoot(dir_.path()); !base) {
      GTEST_SKIP() << "the scratch directory itself is not trusted: " << base.error().Message();
    }
    Dir("safe", 0755);
    Dir("safe/bin", 0755);
    Tool("safe/bin/tool", 0755);
    Tool("safe/group-writable", 0775);
    Tool("safe/theirs", 0755, kUser);
    Dir("user", 0755, kUser);
    Tool("user/tool", 0755);
    Dir("open", 0777);
    Tool("open/tool", 0755);
    Dir("sticky", 01777);
    Tool("sticky/root-tool", 0755);
    Tool("sticky/their-tool", 0755, kUser);
    Link("safe/to-user", "../user/tool");
    Link("user/to-safe", dir_.Join("safe/bin/tool"));
    // A link target is resolved from the directory of the link: this one leads to
    // safe/bin/../bin/tool, which is safe/bin/tool.
    Link("safe/to-safe", "bin/../bin/tool");
    Link("safe/loop", "loop");
    Link("safe/to-missing", "/nonexistent/tool");
  }

  void Dir(const std::string& name, mode_t mode, uid_t owner = 0) {
    ASSERT_EQ(::mkdir(dir_.Join(name).c_str(), 0700), 0) << name;
    Own(name, mode, owner);
  }
  void Tool(const std::string& name, mode_t mode, uid_t owner = 0) {
    support::WriteScript(dir_.Join(name), "touch " + dir_.Join("ran") + "\n");
    Own(name, mode, owner);
  }
  // The umask narrows the mode given to mkdir but not the one given to chmod, so 0777 and 01777
  // arrive exactly. The group is 0 throughout, hence the "gid 0" expected for the group-writable
  // tool.
  void Own(const std::string& name, mode_t mode, uid_t owner) {
    ASSERT_EQ(::chown(dir_.Join(name).c_str(), owner, 0), 0) << name;
    ASSERT_EQ(::chmod(dir_.Join(name).c_str(), mode), 0) << name;
  }
  void Link(const std::string& name, const std::string& target) {
    ASSERT_EQ(::symlink(target.c_str(), dir_.Join(name).c_str()), 0) << name;
  }

  std::string Check(const std::string& name) {
    auto st = CheckTrustedByRoot(dir_.Join(name));
    return st ? "ok" : st.error().Message();
  }

  support::ScopedTempDir dir_;
};

TEST_F(TrustedPathTest, RefusesWhatAnotherUserCouldChange) {
  const std::string refused = "refusing to run " + dir_.path() + "/";
  struct Case {
    std::string name;
    std::string want;  // after "refusing to run <dir>/<name> as root: <dir>/"
  };
  const Case cases[] = {
      {"safe/bin/tool", ""},
      {"safe/./bin//tool", ""},
      {"safe/to-safe", ""},
      {"sticky/root-tool", ""},
      // Missing names can only be made by root; the start reports them.
      {"safe/missing", ""},
      {"safe/to-missing", ""},
      {"user/tool", "user is writable by uid 1000"},
      {"safe/theirs", "safe/theirs is writable by uid 1000"},
      {"safe/group-writable", "safe/group-writable is writable by gid 0"},
      {"open/tool", "open is writable by every user"},
      {"sticky/their-tool", "sticky/their-tool is writable by uid 1000"},
      // A link leads into a directory of the user, and a link in one
      // could be replaced by anything.
      {"safe/to-user", "user is writable by uid 1000"},
      {"user/to-safe", "user is writable by uid 1000"},
  };
  for (const Case& c : cases) {
    // With the tree in /t, user/tool gives "refusing to run /t/user/tool as root: /t/user is
    // writable by uid 1000"; Join can take the whole text because it starts with the name.
    const std::string want =
        c.want.empty() ? "ok" : refused + c.name + " as root: " + dir_.Join(c.want);
    EXPECT_EQ(Check(c.name), want) << c.name;
  }
  // Outside the table, since "resolve" stands before the path here. The link names itself, so the
  // walk has to give up.
  EXPECT_EQ(Check("safe/loop"),
            refused + "safe/loop as root: resolve " + dir_.Join("safe/loop") +
                ": too many levels of symbolic links");
}

TEST_F(TrustedPathTest, RootDoesNotRunAProgramOfAnotherUser) {
  Outcome refused = exec::Run(dir_.Join("user/tool"), {}, Capture::kCombined);
  ASSERT_FALSE(refused.status);
  EXPECT_EQ(refused.status.error().Message(),
            "refusing to run " + dir_.Join("user/tool") + " as root: " + dir_.Join("user") +
                " is writable by uid 1000");
  struct stat st;
  // Must come before the trusted run, whose script creates the same file.
  EXPECT_NE(::stat(dir_.Join("ran").c_str(), &st), 0) << "the program ran";

  Outcome trusted = exec::Run(dir_.Join("safe/bin/tool"), {}, Capture::kCombined);
  EXPECT_TRUE(trusted.status) << trusted.status.error().Message();
  EXPECT_EQ(::stat(dir_.Join("ran").c_str(), &st), 0) << "the trusted program did not run";
}

}  // namespace
}  // namespace orva::os::exec
