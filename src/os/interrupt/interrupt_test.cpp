#include "os/interrupt/interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "testing/support/temp_dir.h"

namespace orva::os::interrupt {
namespace {

namespace support = orva::testing::support;

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A process that registers `registered` and the child it starts, then gets
// `sig`: it must die of that signal, with the temporary gone and the child
// stopped and reaped. An unregistered file stays.
TEST(InterruptTest, SignalStopsChildRemovesTemporaryAndEndsByTheSignal) {
  const support::ScopedTempDir dir;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    const std::string registered = dir.Join("db.json123");
    const std::string released = dir.Join("db.json456");
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipefd[0]);
      InstallHandlers();
      for (const std::string& p : {registered, released}) {
        ::close(::open(p.c_str(), O_CREAT | O_WRONLY, 0600));
      }
      TempGuard temp(registered);
      { TempGuard gone(released); }
      const pid_t child = ::fork();
      if (child == 0) {
        ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      ChildGuard guard(child);
      const std::string text = std::to_string(child);
      (void)!::write(pipefd[1], text.data(), text.size());
      ::close(pipefd[1]);
      ::raise(sig);
      ::_exit(0);  // not reached when the signal ends the process
    }
    ::close(pipefd[1]);
    char buf[32] = {};
    ASSERT_GT(::read(pipefd[0], buf, sizeof buf - 1), 0);
    ::close(pipefd[0]);
    const pid_t child = static_cast<pid_t>(std::atoi(buf));
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << sig << ", status " << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_FALSE(Exists(registered));
    EXPECT_TRUE(Exists(released));
    // The child was reaped by its parent, so it no longer exists at all.
    EXPECT_NE(::kill(child, 0), 0);
    ::unlink(released.c_str());
  }
}

// SIGTERM first; SIGKILL only for a child that outlives the grace. Either
// way the child is left a zombie for its parent to reap, so its pid cannot
// be taken by another process before the parent lets go of it.
TEST(InterruptTest, StopChildEscalatesAndLeavesTheChildUnreaped) {
  for (bool ignores_term : {false, true}) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (ignores_term) ::signal(SIGTERM, SIG_IGN);
      (void)!::write(ready[1], "x", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char x;
    ASSERT_EQ(::read(ready[0], &x, 1), 1);
    ::close(ready[0]);
    EXPECT_FALSE(HasExited(child, false));

    const auto start = std::chrono::steady_clock::now();
    StopChild(child);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(HasExited(child, false));
    EXPECT_EQ(::kill(child, 0), 0) << "reaped too early";
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WNOHANG), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    if (ignores_term) {
      EXPECT_EQ(WTERMSIG(status), SIGKILL);
      EXPECT_GE(took.count(), kStopGraceMillis / 1000.0);
    } else {
      EXPECT_EQ(WTERMSIG(status), SIGTERM);
      EXPECT_LT(took.count(), kStopGraceMillis / 1000.0);
    }
  }
}

}  // namespace
}  // namespace orva::os::interrupt
