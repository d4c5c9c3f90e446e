#include "os/exec/run.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "os/exec/lines.h"
#include "os/exec/testing/fake.h"

namespace orva::os::exec {
namespace {

using ::testing::Each;
using ::testing::StartsWith;
using testing::ScopedEnv;

std::string StatusText(const Outcome& o) {
  return o.status ? "ok" : o.status.error().Message();
}

TEST(RunTest, CapturesTheChosenStreams) {
  struct Case {
    Capture capture;
    std::string want;
  };
  const Case cases[] = {
      {Capture::kStdout, "out1\nout2\n"},
      {Capture::kStderr, "err1\nerr2\n"},
      // One pipe for both keeps the order of writing.
      {Capture::kCombined, "out1\nerr1\nout2\nerr2\n"},
  };
  for (const Case& c : cases) {
    Outcome o = exec::Run("testdata/streams", {}, c.capture);
    EXPECT_TRUE(o.status) << StatusText(o);
    EXPECT_EQ(o.output, c.want);
  }
}

TEST(RunTest, PassesTheArgumentVectorUntouched) {
  Outcome o = exec::Run("testdata/args", {"-f", "", "a b", "*", "$HOME"}, Capture::kStdout);
  EXPECT_EQ(o.output, "[-f][][a b][*][$HOME]");
}

TEST(RunTest, ReportsExitStatusAndSignalWithTheOutput) {
  struct Case {
    std::string program;
    std::string status;
    std::string output;
  };
  const Case cases[] = {
      {"testdata/exit-status", "exit status 3", "partial\n"},
      {"testdata/killed", "signal: killed", "before\n"},
      {"/nonexistent/ffmpeg", "fork/exec /nonexistent/ffmpeg: no such file or directory", ""},
      {"testdata/not-executable", "fork/exec testdata/not-executable: permission denied", ""},
  };
  for (const Case& c : cases) {
    Outcome o = exec::Run(c.program, {}, Capture::kCombined);
    EXPECT_EQ(StatusText(o), c.status) << c.program;
    EXPECT_EQ(o.output, c.output) << c.program;
  }
}

TEST(RunTest, LooksUpBareNamesInPath) {
  ScopedEnv path("PATH", "/nonexistent:/usr/bin:/bin");
  Outcome found = exec::Run("printf", {"%s-%s", "a", "b"}, Capture::kStdout);
  EXPECT_TRUE(found.status) << StatusText(found);
  EXPECT_EQ(found.output, "a-b");

  Outcome missing = exec::Run("orva-no-such-tool", {}, Capture::kStdout);
  EXPECT_EQ(StatusText(missing),
            "exec: \"orva-no-such-tool\": executable file not found in $PATH");
}

TEST(RunTest, ChildGetsAnEmptyEnvironment) {
  ScopedEnv marker("ORVA_EXEC_TEST_MARKER", "leak");
  Outcome direct = exec::Run("/usr/bin/env", {}, Capture::kCombined);
  EXPECT_TRUE(direct.status) << StatusText(direct);
  EXPECT_EQ(direct.output, "");

  // Through a shell only what the shell sets by itself may show up.
  Outcome shell = exec::Run("testdata/printenv", {}, Capture::kCombined);
  EXPECT_TRUE(shell.status) << StatusText(shell);
  EXPECT_THAT(Lines(shell.output), Each(StartsWith("PWD=")));
}

TEST(RunTest, StdinIsTheNullDeviceAndNoOtherDescriptorLeaks) {
  Outcome in = exec::Run("/usr/bin/readlink", {"/proc/self/fd/0"}, Capture::kStdout);
  EXPECT_EQ(in.output, "/dev/null\n");

  int fd = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(fd, 3);
  std::string probe = "/proc/self/fd/" + std::to_string(fd);
  Outcome leak = exec::Run("/bin/sh", {"-c", "[ -e " + probe + " ] && echo open || echo closed"},
                     Capture::kStdout);
  ::close(fd);
  EXPECT_EQ(leak.output, "closed\n");
}

TEST(RunTest, ReadsLargeOutputCompletely) {
  const std::size_t size = 4 << 20;
  Outcome o = exec::Run("/usr/bin/head", {"-c", std::to_string(size), "/dev/zero"},
                  Capture::kCombined);
  EXPECT_TRUE(o.status) << StatusText(o);
  EXPECT_EQ(o.output.size(), size);
}

}  // namespace
}  // namespace orva::os::exec
