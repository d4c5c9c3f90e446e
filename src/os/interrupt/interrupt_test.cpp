#include "os/interrupt/interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace orva::os::interrupt {
namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string ScratchDir() {
  char tmpl[] = "/tmp/orva-interrupt-XXXXXX";
  const char* dir = ::mkdtemp(tmpl);
  return dir != nullptr ? dir : "";
}

// A process that registers `registered` and the child it starts, then gets
// `sig`: it must die of that signal, with the temporary gone and the child
// stopped and reaped. An unregistered file stays.
TEST(InterruptTest, SignalStopsChildRemovesTemporaryAndEndsByTheSignal) {
  const std::string dir = ScratchDir();
  ASSERT_FALSE(dir.empty());
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    const std::string registered = dir + "/db.json123";
    const std::string released = dir + "/db.json456";
    const std::string child_pid_file = dir + "/child.pid";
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
  ::rmdir(dir.c_str());
}

}  // namespace
}  // namespace orva::os::interrupt
