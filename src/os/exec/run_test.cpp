#include "os/exec/run.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "os/exec/lines.h"
#include "os/fd/fd.h"
#include "os/interrupt/interrupt.h"
#include "os/user/self.h"
#include "testing/support/env.h"
#include "testing/support/files.h"
#include "testing/support/temp_dir.h"

namespace orva::os::exec {
namespace {

namespace support = orva::testing::support;
using ::testing::Each;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The pid a script wrote to `path`, once it is there.
pid_t WaitForPid(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    std::string text = support::ReadFile(path);
    if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stoi(text));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

bool Gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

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
      {"/nonexistent/ffmpeg",
       "exec: \"/nonexistent/ffmpeg\": stat /nonexistent/ffmpeg: no such file or directory", ""},
      {"testdata/not-executable", "exec: \"testdata/not-executable\": permission denied", ""},
      // The kernel's own refusal comes back from the child.
      {"testdata/missing-interpreter",
       "fork/exec testdata/missing-interpreter: no such file or directory", ""},
  };
  for (const Case& c : cases) {
    Outcome o = exec::Run(c.program, {}, Capture::kCombined);
    EXPECT_EQ(StatusText(o), c.status) << c.program;
    EXPECT_EQ(o.output, c.output) << c.program;
  }
}

TEST(RunTest, LooksUpBareNamesInPath) {
  support::ScopedEnv path("PATH", "/nonexistent:/usr/bin:/bin");
  Outcome found = exec::Run("printf", {"%s-%s", "a", "b"}, Capture::kStdout);
  EXPECT_TRUE(found.status) << StatusText(found);
  EXPECT_EQ(found.output, "a-b");

  Outcome missing = exec::Run("orva-no-such-tool", {}, Capture::kStdout);
  EXPECT_EQ(StatusText(missing),
            "exec: \"orva-no-such-tool\": executable file not found in $PATH");
}

TEST(RunTest, ChildGetsAnEmptyEnvironment) {
  support::ScopedEnv marker("ORVA_EXEC_TEST_MARKER", "leak");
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

// The child's surroundings, as a script sees them: the working directory,
// no new privileges, the null device for input and no descriptor from 3
// up but its own file, which its interpreter reads.
TEST(RunTest, ChildStartsInAClearedState) {
  support::ScopedTempDir dir;
  support::WriteScript(dir.Join("state"),
                       "echo \"cwd $(pwd)\"\n"
                       "grep NoNewPrivs /proc/$$/status\n"
                       "ls -l /proc/$$/fd\n");
  int fd = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(fd, 3);
  Outcome o = exec::Run(dir.Join("state"), {}, Capture::kStdout);
  ::close(fd);
  ASSERT_TRUE(o.status) << StatusText(o);
  std::vector<std::string> others;
  bool stdin_null = false;
  for (std::string_view line : Lines(o.output)) {
    const std::size_t arrow = line.find(" -> ");
    if (arrow == std::string_view::npos) continue;
    const std::string_view before = line.substr(0, arrow);
    const int n = std::stoi(std::string(before.substr(before.rfind(' ') + 1)));
    const std::string_view target = line.substr(arrow + 4);
    if (n == 0) stdin_null = target == "/dev/null";
    if (n >= 3 && target != dir.Join("state")) others.emplace_back(line);
  }
  EXPECT_THAT(Lines(o.output), ::testing::IsSupersetOf({"cwd /", "NoNewPrivs:\t1"}));
  EXPECT_TRUE(stdin_null) << o.output;
  EXPECT_THAT(others, ::testing::IsEmpty()) << o.output;
}

// The file Prepare examined is the one that runs, whatever is renamed
// over its name afterwards.
TEST(RunTest, RunsTheCheckedFileAfterASwap) {
  support::ScopedTempDir dir;
  support::WriteScript(dir.Join("tool"), "echo checked\n");
  auto program = Prepare(dir.Join("tool"), {}, os::user::Current());
  ASSERT_TRUE(program) << program.error().Message();
  support::WriteScript(dir.Join("other"), "echo swapped\n");
  ASSERT_EQ(::rename(dir.Join("other").c_str(), dir.Join("tool").c_str()), 0);
  for (int i = 0; i < 2; ++i) {
    Outcome o = exec::Run(*program, {}, Capture::kStdout);
    EXPECT_TRUE(o.status) << StatusText(o);
    EXPECT_EQ(o.output, "checked\n");
  }
  EXPECT_EQ(exec::Run(dir.Join("tool"), {}, Capture::kStdout).output, "swapped\n");
}

// A relative name under a working directory whose own name is longer than
// PATH_MAX: no step needs that name.
TEST(RunTest, RelativeProgramUnderAVeryDeepWorkingDirectory) {
  support::ScopedTempDir dir;
  const std::string part(200, 'd');
  const int levels = 25;  // about 5000 bytes below the scratch directory
  os::fd::Fd back(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(back.valid());
  os::fd::Fd at(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (int i = 0; i < levels; ++i) {
    ASSERT_EQ(::mkdirat(at.get(), part.c_str(), 0755), 0) << i;
    at.Reset(::openat(at.get(), part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(at.valid()) << i;
  }
  ASSERT_EQ(::fchdir(at.get()), 0);
  ASSERT_EQ(::mkdir("bin", 0755), 0);
  support::WriteScript("bin/tool", "echo deep \"$@\"\n");
  std::vector<std::string> got;
  for (const os::user::Self& self : {os::user::Self{}, os::user::Current()}) {
    auto program = Prepare("bin/tool", {}, self);
    if (!program) {
      got.push_back(program.error().Message());
      continue;
    }
    Outcome o = exec::Run(*program, {"x"}, Capture::kStdout);
    got.push_back(o.status ? o.output : StatusText(o));
  }
  // Taken down from the bottom, as no name of it fits a path.
  ::unlink("bin/tool");
  ::rmdir("bin");
  for (int i = 0; i < levels; ++i) {
    ASSERT_EQ(::chdir(".."), 0);
    ASSERT_EQ(::rmdir(part.c_str()), 0);
  }
  ASSERT_EQ(::fchdir(back.get()), 0);
  EXPECT_EQ(got, (std::vector<std::string>{"deep x\n", "deep x\n"}));
}

TEST(RunTest, ReadsLargeOutputCompletely) {
  const std::size_t size = 4 << 20;
  Outcome o = exec::Run("/usr/bin/head", {"-c", std::to_string(size), "/dev/zero"},
                  Capture::kCombined);
  EXPECT_TRUE(o.status) << StatusText(o);
  EXPECT_EQ(o.output.size(), size);
}

TEST(RunTest, OutputIsBoundedAndAFloodingProgramIsStopped) {
  const std::string size = std::to_string(kMaxOutput);
  const std::string over = std::to_string(kMaxOutput + 1);
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string status;
  };
  const Case cases[] = {
      {"exactly the limit", {"-c", "head -c " + size + " /dev/zero"}, "ok"},
      {"one byte more", {"-c", "head -c " + over + " /dev/zero"},
       "output of /bin/sh exceeds 64 MiB"},
      {"without end", {"-c", "exec yes"}, "output of /bin/sh exceeds 64 MiB"},
  };
  for (const Case& c : cases) {
    const auto start = Clock::now();
    Outcome o = exec::Run("/bin/sh", c.args, Capture::kCombined);
    EXPECT_EQ(StatusText(o), c.status) << c.name;
    EXPECT_EQ(o.output_exceeded, c.status != "ok") << c.name;
    EXPECT_EQ(o.output.size(), kMaxOutput) << c.name;
    // Nothing beyond the limit was kept in reserve either.
    EXPECT_LE(o.output.capacity(), kMaxOutput) << c.name;
    EXPECT_LT(SecondsSince(start), 10) << c.name;
  }
}

TEST(RunTest, AFloodingProgramThatIgnoresSigtermIsKilled) {
  support::ScopedTempDir dir;
  const std::string pid_file = dir.Join("pid");
  support::WriteScript(dir.Join("flood"),
                       "trap '' TERM\n"
                       "echo $$ > " + pid_file + "\n"
                       // Each yes dies of SIGPIPE once the pipe is closed; the shell
                       // goes on until it is killed.
                       "while :; do /usr/bin/yes; done\n");
  const auto start = Clock::now();
  Outcome o = exec::Run(dir.Join("flood"), {}, Capture::kStdout);
  const double took = SecondsSince(start);
  EXPECT_TRUE(o.output_exceeded);
  // SIGTERM was not enough: SIGKILL after the grace, then reaped.
  EXPECT_GE(took, interrupt::kStopGraceMillis / 1000.0);
  EXPECT_LT(took, 15);
  const pid_t pid = WaitForPid(pid_file);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(Gone(pid));
}

TEST(RunTest, StopsReadingSoonAfterTheProgramExits) {
  // The program exits at once, but a process it started in the background
  // keeps the output pipe open for half a minute; what that process prints
  // within the grace still counts.
  support::ScopedTempDir dir;
  const std::string pid_file = dir.Join("holder");
  support::WriteScript(dir.Join("leaves-a-holder"),
                       "(sleep 0.3; echo late; exec sleep 30) &\n"
                       "echo $! > " + pid_file + "\n"
                       "echo early\n");
  const auto start = Clock::now();
  Outcome o = exec::Run(dir.Join("leaves-a-holder"), {}, Capture::kCombined);
  const double took = SecondsSince(start);
  const pid_t holder = WaitForPid(pid_file);
  if (holder > 0) ::kill(holder, SIGKILL);
  EXPECT_TRUE(o.status) << StatusText(o);
  EXPECT_EQ(o.output, "early\nlate\n");
  EXPECT_GE(took, std::chrono::duration<double>(kExitGrace).count());
  EXPECT_LT(took, 6);
}

TEST(RunTest, ChildStartsWithDefaultSignalHandlingAndNothingBlocked) {
  // However this process has set itself up: SIGPIPE and SIGXFSZ ignored,
  // the terminating signals blocked.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_pipe {}, old_xfsz {};
  ::sigaction(SIGPIPE, &ignore, &old_pipe);
  ::sigaction(SIGXFSZ, &ignore, &old_xfsz);
  Outcome o;
  {
    interrupt::Deferred blocked;
    o = exec::Run("/bin/grep", {"-E", "^Sig(Blk|Ign):", "/proc/self/status"}, Capture::kStdout);
  }
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ::sigaction(SIGXFSZ, &old_xfsz, nullptr);
  auto lines = Lines(o.output);
  ASSERT_EQ(lines.size(), 2u) << o.output;
  EXPECT_EQ(lines[0], "SigBlk:\t0000000000000000");
  // The standard signals 1 to 31 (SIGPIPE and SIGXFSZ among them) have
  // their default handling. glibc's spawn leaves its two internal real-time
  // signals ignored, which no program depends on.
  ASSERT_TRUE(lines[1].starts_with("SigIgn:\t")) << lines[1];
  const unsigned long long ignored =
      std::stoull(std::string(lines[1].substr(8)), nullptr, 16);
  EXPECT_EQ(ignored & 0x7fffffffULL, 0u) << lines[1];
}

// A process with the interrupt handlers that runs a child and gets `sig`
// while it waits for it: the child is stopped and reaped, the process ends
// by the signal.
TEST(RunTest, TerminatingSignalStopsTheRunningChild) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    support::ScopedTempDir dir;
    const std::string pid_file = dir.Join("pid");
    support::WriteScript(dir.Join("sleeper"), "echo $$ > " + pid_file + "\nexec sleep 30\n");
    const pid_t runner = ::fork();
    ASSERT_GE(runner, 0);
    if (runner == 0) {
      interrupt::InstallHandlers();
      exec::Run(dir.Join("sleeper"), {}, Capture::kCombined);
      ::_exit(0);  // not reached when the signal ends the process
    }
    const pid_t child = WaitForPid(pid_file);
    ASSERT_GT(child, 0);
    ::kill(runner, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(runner, &status, 0), runner);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << ": " << status;
    EXPECT_TRUE(Gone(child)) << sig;
  }
}

}  // namespace
}  // namespace orva::os::exec
