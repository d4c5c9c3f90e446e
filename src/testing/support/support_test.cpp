/*
 * Tests the environment guard, the scratch directory and the file helpers against the real process
 * environment and file system. The guard is checked on one dedicated variable, read and changed by
 * local helpers that bypass the guard. The directory tests keep the paths of inner objects in
 * outer strings, so that they can look for leftovers once the inner scopes have ended.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "testing/support/env.h"
#include "testing/support/files.h"
#include "testing/support/temp_dir.h"

namespace orva::testing::support {
namespace {

constexpr const char kVar[] = "ORVA_SUPPORT_TEST_VAR";

// Keeps unset (nullopt) apart from set to "", a difference the restore checks depend on.
std::optional<std::string> Get() {
  const char* v = std::getenv(kVar);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

void Put(const std::optional<std::string>& v) {
  if (v) {
    ::setenv(kVar, v->c_str(), 1);
  } else {
    ::unsetenv(kVar);
  }
}

// Uses lstat so that a dangling link still counts as existing.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Whatever the state before (unset, empty, text) and whatever the guard did
// to it, even twice, the state after is the one before.
TEST(ScopedEnvTest, PutsBackTheExactStateBefore) {
  const std::optional<std::string> states[] = {std::nullopt, "", "old"};
  for (const auto& before : states) {
    SCOPED_TRACE(before ? "\"" + *before + "\"" : "unset");
    Put(before);
    {
      ScopedEnv env(kVar, "new");
      EXPECT_EQ(Get(), "new");
    }
    EXPECT_EQ(Get(), before);
    {
      ScopedEnv env(kVar, std::nullopt);
      EXPECT_EQ(Get(), std::nullopt);
    }
    EXPECT_EQ(Get(), before);
    {
      ScopedEnv env;
      // Three records pile up for one variable; undoing them from the last ends with the state in
      // `before`.
      env.Set(kVar, "").Unset(kVar).Set(kVar, "last");
      EXPECT_EQ(Get(), "last");
    }
    EXPECT_EQ(Get(), before);
  }
  ::unsetenv(kVar);
}

TEST(ScopedTempDirTest, UnderTMPDIROrAGivenRootAndRemovedWithItsContent) {
  ScopedTempDir outer;
  std::string tmpdir_child, rooted_child;
  {
    // Declared before `child`, because the constructor of `child` reads TMPDIR.
    ScopedEnv env("TMPDIR", outer.path());
    ScopedTempDir child;
    tmpdir_child = child.path();
    EXPECT_EQ(child.Join("a"), child.path() + "/a");
  }
  {
    ScopedEnv env("TMPDIR", std::nullopt);
    // With TMPDIR unset, only the argument can put this directory under `outer`.
    ScopedTempDir rooted(outer.path());
    rooted_child = rooted.path();
    ScopedTempDir in_tmp;
    EXPECT_EQ(in_tmp.path().rfind("/tmp/", 0), 0u) << in_tmp.path();
  }
  // rfind with position 0 matches only at the start, so this is a prefix test.
  EXPECT_EQ(tmpdir_child.rfind(outer.path() + "/", 0), 0u) << tmpdir_child;
  EXPECT_EQ(rooted_child.rfind(outer.path() + "/", 0), 0u) << rooted_child;
  EXPECT_FALSE(Exists(tmpdir_child));
  EXPECT_FALSE(Exists(rooted_child));
}

// Tests make directories read-only to provoke errors; for a user who is not
// root such a directory cannot be emptied until it is writable again. A link
// out of the directory goes, what it points at stays.
TEST(ScopedTempDirTest, RemovesReadOnlyDirectoriesButNotWhatALinkNames) {
  ScopedTempDir outside;
  WriteFile(outside.Join("kept"), "kept");
  std::string path;
  {
    ScopedTempDir dir;
    path = dir.path();
    ASSERT_EQ(::mkdir(dir.Join("locked").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dir.Join("locked/deeper").c_str(), 0700), 0);
    WriteFile(dir.Join("locked/deeper/file"), "x", 0400);
    ASSERT_EQ(::symlink(outside.path().c_str(), dir.Join("locked/link").c_str()), 0);
    // The modes are tightened from the inside out: once `locked` has mode 0, a user who is not
    // root can no longer reach `deeper` through it.
    ASSERT_EQ(::chmod(dir.Join("locked/deeper").c_str(), 0500), 0);
    ASSERT_EQ(::chmod(dir.Join("locked").c_str(), 0), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
  }
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(ReadFile(outside.Join("kept")), "kept");
}

TEST(FilesTest, WriteGivesTheModeAndReadGivesBackEveryByte) {
  ScopedTempDir dir;
  // This umask would turn 0664 into 0600 if the mode passed to open were the only one applied.
  const mode_t old_mask = ::umask(0077);
  // The explicit length keeps the bytes after the embedded NUL, which a plain literal would lose.
  const std::string text("a\0b\n", 4);
  WriteFile(dir.Join("f"), text, 0664);
  WriteFile(dir.Join("old"), "a much longer old content");
  // Shorter than the text before it, so any old bytes left behind would show up in the read below.
  WriteFile(dir.Join("old"), "short", 0600);
  WriteScript(dir.Join("s"), "exit 3\n");
  ::umask(old_mask);

  struct stat st;
  ASSERT_EQ(::stat(dir.Join("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  ASSERT_EQ(::stat(dir.Join("s").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(ReadFile(dir.Join("f")), text);
  EXPECT_EQ(ReadFile(dir.Join("old")), "short");
  EXPECT_EQ(ReadFile(dir.Join("s")), "#!/bin/sh\nexit 3\n");
  // system returns a wait status, which holds the exit code in its second byte: exit 3 gives 768.
  EXPECT_EQ(std::system(dir.Join("s").c_str()), 3 << 8);
  EXPECT_EQ(ReadFile(dir.Join("missing")), "");
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"f", "old", "s"}));
  EXPECT_TRUE(ListDir(dir.Join("missing")).empty());
}

TEST(FilesTest, AFileThatCannotBeWrittenFailsTheTest) {
  ScopedTempDir dir;
  // Catches the failure that WriteFile raises and checks that its message contains the path, so
  // this test itself passes.
  EXPECT_NONFATAL_FAILURE(WriteFile(dir.Join("no/such/dir"), "x"), "no/such/dir");
}

}  // namespace
}  // namespace orva::testing::support
