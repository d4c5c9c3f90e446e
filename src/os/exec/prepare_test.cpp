#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>

#include "os/exec/program.h"
#include "os/exec/run.h"
#include "os/user/acting.h"
#include "testing/support/files.h"
#include "testing/support/temp_dir.h"

namespace orva::os::exec {
namespace {

namespace support = orva::testing::support;
namespace user = orva::os::user;

constexpr uid_t kUser = 1000;
constexpr uid_t kOther = 1001;
constexpr gid_t kGroup = 2000;

// What a run of a "who am I" script says: uid, gid and the set of groups.
std::string Identity(uid_t uid, gid_t gid, std::vector<gid_t> groups) {
  groups.push_back(gid);
  std::set<gid_t> set(groups.begin(), groups.end());
  std::string text = "as " + std::to_string(uid) + " " + std::to_string(gid) + " [";
  for (gid_t g : set) text += " " + std::to_string(g);
  return text + " ]";
}

std::string IdentityOf(const std::string& output) {
  std::istringstream in(output);
  uid_t uid = 0;
  gid_t gid = 0;
  in >> uid >> gid;
  std::vector<gid_t> groups;
  for (gid_t g; in >> g;) groups.push_back(g);
  return Identity(uid, gid, groups);
}

// A tree in which some names another user may change, some only root; each
// program says who it runs as.
class DecisionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    self_ = user::Current();
    if (!self_.root) GTEST_SKIP() << "files of other users need a root run";
    Tool("probe", 0755);
    auto base = Prepare(dir_.Join("probe"), {}, self_);
    if (!base || base->as) {
      GTEST_SKIP() << "the scratch directory itself is not root's alone: "
                   << (base ? "runs as another principal" : base.error().Message());
    }
    // Open to the principals the programs run as: an interpreter is found
    // by its name, under their rights.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    Dir("safe", 0755);
    Dir("safe/bin", 0755);
    Tool("safe/bin/tool", 0755);
    Tool("safe/group-writable", 0775, 0, kGroup);
    Tool("safe/theirs", 0755, kUser);
    Dir("user", 0755, kUser);
    Tool("user/tool", 0755, kUser);
    Dir("open", 0777);
    Tool("open/tool", 0755);
    Dir("sticky", 01777);
    Tool("sticky/root-tool", 0755);
    Tool("sticky/their-tool", 0755, kUser);
    Link("safe/to-user", "../user/tool");
    Link("user/to-safe", dir_.Join("safe/bin/tool"));
    Link("safe/to-safe", "bin/../bin/tool");
    Link("safe/loop", "loop");
    Link("safe/their-link", "bin/tool", kUser);
    // Root's links whose absolute targets are in the user's directory: an
    // absolute target is looked up from "/", not from the link's directory.
    Link("safe/abs-to-user", dir_.Join("user/tool"));
    Link("safe/abs-sh", dir_.Join("user/tool"));
    Script("safe/abs-interpreter", "#!" + dir_.Join("safe/abs-sh") + "\n");
    // An interpreter of the user's, and scripts of root's that use it or
    // find theirs through PATH.
    ASSERT_EQ(std::system(("cp /bin/sh " + dir_.Join("safe/their-sh")).c_str()), 0);
    Own("safe/their-sh", 0755, kUser);
    Script("safe/their-interpreter", "#!" + dir_.Join("safe/their-sh") + "\n");
    Script("safe/env-script", "#!/usr/bin/env sh\n");
  }

  void Dir(const std::string& name, mode_t mode, uid_t owner = 0) {
    ASSERT_EQ(::mkdir(dir_.Join(name).c_str(), 0700), 0) << name;
    Own(name, mode, owner);
  }
  void Tool(const std::string& name, mode_t mode, uid_t owner = 0, gid_t group = 0) {
    Script(name, "#!/bin/sh\n", owner, group);
    Own(name, mode, owner, group);
  }
  void Script(const std::string& name, const std::string& first_line, uid_t owner = 0,
              gid_t group = 0) {
    support::WriteFile(dir_.Join(name), first_line + "id -u; id -g; id -G\n", 0755);
    Own(name, 0755, owner, group);
  }
  void Own(const std::string& name, mode_t mode, uid_t owner, gid_t group = 0) {
    ASSERT_EQ(::chown(dir_.Join(name).c_str(), owner, group), 0) << name;
    ASSERT_EQ(::chmod(dir_.Join(name).c_str(), mode), 0) << name;
  }
  void Link(const std::string& name, const std::string& target, uid_t owner = 0) {
    ASSERT_EQ(::symlink(target.c_str(), dir_.Join(name).c_str()), 0) << name;
    ASSERT_EQ(::lchown(dir_.Join(name).c_str(), owner, owner), 0) << name;
  }

  // "as <uid> <gid> [ <groups> ]" from the program's own output, or the
  // reason it was refused.
  std::string Outcome(const std::string& name, const user::Controllers& setting) {
    auto program = Prepare(dir_.Join(name), setting, self_);
    if (!program) return program.error().Message();
    exec::Outcome run = exec::Run(*program, {}, Capture::kStdout);
    if (!run.status) return "run failed: " + run.status.error().Message();
    return IdentityOf(run.output);
  }

  user::Self self_;
  support::ScopedTempDir dir_;
};

TEST_F(DecisionTest, WhoTheProgramRunsAs) {
  const user::Principal u = user::UserOf(kUser, kUser);
  const user::Principal group = user::GroupOf(kGroup);
  user::Controllers root_alone, users, by_group, two;
  users.Add(u);
  by_group.Add(group);
  two.Add(u);
  two.Add(user::UserOf(kOther, kOther));
  const std::string as_root = Identity(0, 0, user::Root().groups);
  const std::string as_user = Identity(kUser, u.gid, u.groups);
  const std::string as_group = Identity(user::kNobody, kGroup, {kGroup});
  const std::string uid = user::Describe(u);
  const std::string refused = "refusing to run " + dir_.path() + "/";
  auto refusal = [&](const std::string& name, const std::string& why) {
    return refused + name + " as root: " + why;
  };
  struct Case {
    std::string name;
    const user::Controllers& setting;
    std::string want;
  };
  const Case cases[] = {
      {"safe/bin/tool", root_alone, as_root},
      {"safe/to-safe", root_alone, as_root},
      {"sticky/root-tool", root_alone, as_root},
      {"user/tool", root_alone, refusal("user/tool", dir_.Join("user") + " is writable by " + uid)},
      {"safe/theirs", root_alone,
       refusal("safe/theirs", dir_.Join("safe/theirs") + " is writable by " + uid)},
      {"safe/group-writable", root_alone,
       refusal("safe/group-writable",
               dir_.Join("safe/group-writable") + " is writable by " + user::Describe(group))},
      {"open/tool", root_alone,
       refusal("open/tool", dir_.Join("open") + " is writable by gid 0 (root), every user")},
      {"sticky/their-tool", root_alone,
       refusal("sticky/their-tool", dir_.Join("sticky/their-tool") + " is writable by " + uid)},
      // A link leads into a directory of the user, and a link in one
      // could be replaced by anything.
      {"safe/to-user", root_alone,
       refusal("safe/to-user", dir_.Join("user") + " is writable by " + uid)},
      {"user/to-safe", root_alone,
       refusal("user/to-safe", dir_.Join("user") + " is writable by " + uid)},
      {"safe/abs-to-user", root_alone,
       refusal("safe/abs-to-user", dir_.Join("user") + " is writable by " + uid)},
      {"safe/abs-interpreter", root_alone,
       refusal("safe/abs-interpreter",
               dir_.Join("user") + " on the way to its interpreter " + dir_.Join("safe/abs-sh") +
                   " is writable by " + uid)},
      {"safe/their-link", root_alone,
       refusal("safe/their-link", dir_.Join("safe/their-link") + " is writable by " + uid)},
      // Root's script is only as safe as what runs it.
      {"safe/their-interpreter", root_alone,
       refusal("safe/their-interpreter",
               "its interpreter " + dir_.Join("safe/their-sh") + " is writable by " + uid)},
      {"safe/env-script", root_alone,
       refusal("safe/env-script", "its interpreter /usr/bin/env finds sh through PATH")},
      // The user's setting: the user's chain and root's run as the user.
      {"user/tool", users, as_user},
      {"safe/their-link", users, as_user},
      {"safe/their-interpreter", users, as_user},
      {"safe/bin/tool", users, as_user},
      {"safe/env-script", users, as_user},
      {"safe/group-writable", users,
       refusal("safe/group-writable",
               dir_.Join("safe/group-writable") + " is writable by " + user::Describe(group))},
      // A group's setting runs root's chain as the group alone.
      {"safe/bin/tool", by_group, as_group},
      {"user/tool", by_group, refusal("user/tool", dir_.Join("user") + " is writable by " + uid)},
      {"safe/bin/tool", two,
       refusal("safe/bin/tool", "the setting that names it is controlled by " + two.Describe() +
                                    ", more than one user or group")},
      {"safe/loop", root_alone,
       "exec: \"" + dir_.Join("safe/loop") + "\": stat " + dir_.Join("safe/loop") +
           ": too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Outcome(c.name, c.setting), c.want) << c.name << " set by " << c.setting.Describe();
  }
}

TEST_F(DecisionTest, ARefusedProgramNeverRuns) {
  Script("safe/marks", "#!" + dir_.Join("safe/their-sh") + "\ntouch " + dir_.Join("ran") + "\n");
  exec::Outcome refused = exec::Run(dir_.Join("safe/marks"), {}, Capture::kCombined);
  ASSERT_FALSE(refused.status);
  EXPECT_TRUE(refused.status.error().Message().starts_with(
      "refusing to run " + dir_.Join("safe/marks") + " as root: its interpreter"))
      << refused.status.error().Message();
  struct stat st;
  EXPECT_NE(::stat(dir_.Join("ran").c_str(), &st), 0) << "the program ran";
}

// The loader's run path is part of what runs: a directory another user may
// write under "$ORIGIN/lib" could hold any library.
TEST_F(DecisionTest, RunPathDirectoriesCount) {
  const std::string program = dir_.Join("safe/bin/runpath");
  ASSERT_EQ(std::system(("cp " ORVA_RUNPATH_FIXTURE " " + program).c_str()), 0);
  Own("safe/bin/runpath", 0755, 0);
  auto alone = Prepare(program, {}, self_);
  ASSERT_TRUE(alone) << alone.error().Message();
  EXPECT_FALSE(alone->as);
  const std::string uid = user::Describe(user::UserOf(kUser, kUser));
  // A library of another user in root's directory of the run path.
  Dir("safe/bin/lib", 0755);
  support::WriteFile(dir_.Join("safe/bin/lib/libc.so.6"), "", 0644);
  Own("safe/bin/lib/libc.so.6", 0644, kUser);
  auto library = Prepare(program, {}, self_);
  ASSERT_FALSE(library);
  EXPECT_EQ(library.error().Message(),
            "refusing to run " + program +
                " as root: its library libc.so.6 in run path directory " + "$ORIGIN/lib (" +
                dir_.Join("safe/bin/lib/libc.so.6") + ") is writable by " + uid);
  Own("safe/bin/lib", 0755, kUser);
  Own("safe/bin/lib/libc.so.6", 0644, 0);
  auto refused = Prepare(program, {}, self_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(),
            "refusing to run " + program +
                " as root: its run path directory $ORIGIN/lib is writable by " + uid);
}

// A child that cannot take the principal reports it and never execs.
TEST_F(DecisionTest, AFailedSwitchIsTheStartFailure) {
  Script("safe/marks", "#!/bin/sh\ntouch " + dir_.Join("ran") + "\n");
  auto program = Prepare(dir_.Join("safe/marks"), {}, self_);
  ASSERT_TRUE(program) << program.error().Message();
  program->as = user::UserOf(kOther, kOther);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Without root the switch must fail in the child.
    if (::setresgid(kUser, kUser, kUser) != 0 || ::setresuid(kUser, kUser, kUser) != 0) ::_exit(2);
    exec::Outcome o = exec::Run(*program, {}, Capture::kCombined);
    const std::string want =
        "fork/exec " + dir_.Join("safe/marks") + ": setgroups: operation not permitted";
    const bool ok = !o.status && o.status.error().Message() == want;
    if (!ok) {
      const std::string got = o.status ? "ran" : o.status.error().Message();
      (void)!::write(2, got.data(), got.size());
    }
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  struct stat st;
  EXPECT_NE(::stat(dir_.Join("ran").c_str(), &st), 0) << "the program ran";
}

}  // namespace
}  // namespace orva::os::exec
