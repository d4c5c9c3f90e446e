#include "os/interrupt/interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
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

// Whether `pid` still runs; a zombie nobody reaped yet counts as gone.
bool Runs(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return false;
  char buf[512] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  const std::string stat(buf, n);
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// A child leading its own group, as os/exec starts them, that started a
// grandchild: the stop reaches the grandchild too, also one that ignores
// SIGTERM and outlives the child.
TEST(InterruptTest, StopChildReachesTheChildsGroup) {
  for (bool ignores_term : {false, true}) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::setpgid(0, 0);
      const pid_t grandchild = ::fork();
      if (grandchild == 0) {
        if (ignores_term) ::signal(SIGTERM, SIG_IGN);
        const pid_t self = ::getpid();
        (void)!::write(ready[1], &self, sizeof self);
        for (;;) ::pause();
      }
      for (;;) ::pause();
    }
    ::close(ready[1]);
    pid_t grandchild = 0;
    ASSERT_EQ(::read(ready[0], &grandchild, sizeof grandchild),
              static_cast<ssize_t>(sizeof grandchild));
    ::close(ready[0]);
    ASSERT_EQ(::getpgid(child), child);

    StopChild(child);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    // Reparented, the grandchild is reaped by whoever adopts it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (Runs(grandchild) && std::chrono::steady_clock::now() < deadline) ::usleep(10000);
    EXPECT_FALSE(Runs(grandchild)) << "ignores SIGTERM: " << ignores_term;
    if (Runs(grandchild)) ::kill(grandchild, SIGKILL);
  }
}

}  // namespace
}  // namespace orva::os::interrupt
