/*
 * Runs LookPath against real files and directories, covering names with a slash, the order of the
 * PATH search, an empty or unset PATH, and hits relative to the working directory. Failures are
 * compared as whole message texts, so rewording an error in LookPath breaks these tests. Names
 * under testdata resolve only when the tests start in the directory that holds it.
 */
#include "os/exec/lookpath.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "testing/support/env.h"
#include "testing/support/files.h"
#include "testing/support/temp_dir.h"

namespace orva::os::exec {
namespace {

namespace support = orva::testing::support;

// A hit is turned into text too, so an unexpected success fails the comparison and shows the path
// that was found.
std::string ErrorOf(std::string_view file) {
  auto r = LookPath(file);
  return r ? "resolved to " + *r : r.error().Message();
}

TEST(LookPathTest, PathValues) {
  support::ScopedTempDir dir;
  support::WriteScript(dir.Join("tool"), "exit 0\n");
  support::WriteFile(dir.Join("plain"), "data\n", 0644);

  EXPECT_EQ(LookPath(dir.Join("tool")).value(), dir.Join("tool"));
  EXPECT_EQ(LookPath("testdata/streams").value(), "testdata/streams");
  EXPECT_EQ(LookPath("./testdata/streams").value(), "./testdata/streams");

  EXPECT_EQ(ErrorOf(dir.path() + "/"), "exec: \"" + dir.path() + "/\": permission denied");
  EXPECT_EQ(ErrorOf(dir.Join("plain")),
            "exec: \"" + dir.Join("plain") + "\": permission denied");
  auto missing = LookPath(dir.Join("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "exec: \"" + dir.Join("missing") +
                                           "\": stat " + dir.Join("missing") +
                                           ": no such file or directory");
  // The "exec:" wrapping must keep the kind of the stat error, not just its text.
  EXPECT_TRUE(errors::IsNotExist(missing.error()));
}

TEST(LookPathTest, SearchesPathInOrder) {
  support::ScopedTempDir first, second, third;
  support::WriteScript(second.Join("tool"), "exit 0\n");
  support::WriteScript(third.Join("tool"), "exit 0\n");
  // Entries that are not executable files do not stop the search.
  std::filesystem::create_directory(first.Join("tool"));
  support::WriteFile(first.Join("data"), "x\n", 0644);
  support::WriteScript(third.Join("data"), "exit 0\n");

  // The slash after the second entry checks that none is doubled: LookPath adds one only where it
  // is lacking.
  support::ScopedEnv path("PATH", first.path() + ":" + second.path() + "/:" + third.path());
  EXPECT_EQ(LookPath("tool").value(), second.Join("tool"));
  EXPECT_EQ(LookPath("data").value(), third.Join("data"));
  EXPECT_EQ(ErrorOf("absent"), "exec: \"absent\": executable file not found in $PATH");
  // With an empty name each candidate is the PATH directory itself, which is rejected as a
  // directory.
  EXPECT_EQ(ErrorOf(""), "exec: \"\": executable file not found in $PATH");
}

TEST(LookPathTest, EmptyOrUnsetPathFindsNothing) {
  // Both values split into no elements; an empty PATH does not count as one empty element, which
  // would mean the current directory.
  for (auto value : {std::optional<std::string>(""), std::optional<std::string>()}) {
    support::ScopedEnv path("PATH", value);
    EXPECT_EQ(ErrorOf("sh"), "exec: \"sh\": executable file not found in $PATH");
  }
}

TEST(LookPathTest, RefusesResultsRelativeToWorkingDirectory) {
  const std::string refused =
      "exec: \"streams\": cannot run executable found relative to current directory";
  {
    support::ScopedEnv path("PATH", "testdata:/usr/bin");
    EXPECT_EQ(ErrorOf("streams"), refused);
  }
  {
    // An empty element is the working directory; the hit there is refused
    // even though a later directory also has the program.
    support::ScopedTempDir later;
    support::WriteScript(later.Join("streams"), "exit 0\n");
    std::string cwd = std::filesystem::current_path();
    ASSERT_EQ(::chdir("testdata"), 0);
    support::ScopedEnv path("PATH", "/nonexistent::" + later.path());
    std::string got = ErrorOf("streams");
    // Back before the result is compared, since other tests use relative testdata paths.
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
    EXPECT_EQ(got, refused);
  }
}

}  // namespace
}  // namespace orva::os::exec
