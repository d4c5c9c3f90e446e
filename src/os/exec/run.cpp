#include "os/exec/run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "os/exec/lookpath.h"

namespace orva::os::exec {
namespace {

using errors::Error;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }
  int get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

class FileActions {
 public:
  FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

class SpawnAttr {
 public:
  SpawnAttr() { ok_ = posix_spawnattr_init(&attr_) == 0; }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  ~SpawnAttr() {
    if (ok_) posix_spawnattr_destroy(&attr_);
  }
  // The child starts with no blocked signals and default handling for all
  // of them, whatever the tool itself has set up (an ignored SIGPIPE, say).
  int ResetSignals() {
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    int rc = posix_spawnattr_setsigmask(&attr_, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr_, &all);
    if (rc == 0) {
      rc = posix_spawnattr_setflags(
          &attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    return rc;
  }
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
  bool ok_ = false;
};

Error StartError(const std::string& program, int code) {
  return errors::SystemError("fork/exec", program, code);
}

// "exit status 1", "signal: killed"; a shell's wording, lower-cased.
errors::Status WaitStatusError(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return errors::Fail("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    const char* name = strsignal(WTERMSIG(status));
    std::string text = name != nullptr ? name : "unknown signal";
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
      text[0] = static_cast<char>(text[0] - 'A' + 'a');
    }
    return errors::Fail("signal: " + text);
  }
  return errors::Fail("wait status " + std::to_string(status));
}

// Builds the child's descriptor table: 0 from /dev/null, the captured
// streams onto the pipe, the others onto /dev/null, everything else closed.
int PrepareActions(FileActions& fa, int pipe_write, Capture capture) {
  posix_spawn_file_actions_t* a = fa.get();
  int rc = posix_spawn_file_actions_addopen(a, 0, "/dev/null", O_RDONLY, 0);
  bool out = capture != Capture::kStderr;
  bool err = capture != Capture::kStdout;
  if (rc == 0) {
    rc = out ? posix_spawn_file_actions_adddup2(a, pipe_write, 1)
             : posix_spawn_file_actions_addopen(a, 1, "/dev/null", O_WRONLY, 0);
  }
  if (rc == 0) {
    rc = err ? posix_spawn_file_actions_adddup2(a, pipe_write, 2)
             : posix_spawn_file_actions_addopen(a, 2, "/dev/null", O_WRONLY, 0);
  }
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(a, 3);
  return rc;
}

void ReadAll(int fd, std::string& out) {
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return;
    }
  }
}

errors::Status Wait(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errors::Fail(errors::SystemError("wait", "", errno));
  }
  return WaitStatusError(status);
}

}  // namespace

Outcome Run(const std::string& program, const std::vector<std::string>& args,
            Capture capture) {
  Outcome outcome;
  std::string path = program;
  if (program.find('/') == std::string::npos) {
    auto found = LookPath(program);
    if (!found) {
      outcome.status = errors::Fail(found.error());
      return outcome;
    }
    path = *found;
  }

  // Only one pipe is ever needed: the captured streams share it and the rest
  // go to /dev/null, so the child can never block on a stream nobody reads.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    outcome.status = errors::Fail(errors::SystemError("pipe", "", errno));
    return outcome;
  }
  Fd read_end(fds[0]);
  Fd write_end(fds[1]);

  FileActions actions;
  SpawnAttr attr;
  if (!actions.ok() || !attr.ok()) {
    outcome.status = errors::Fail(StartError(path, ENOMEM));
    return outcome;
  }
  int rc = PrepareActions(actions, write_end.get(), capture);
  if (rc == 0) rc = attr.ResetSignals();
  if (rc != 0) {
    outcome.status = errors::Fail(StartError(path, rc));
    return outcome;
  }

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  char* envp[] = {nullptr};

  pid_t pid = 0;
  rc = posix_spawn(&pid, path.c_str(), actions.get(), attr.get(), argv.data(),
                   envp);
  // The parent's copy of the write end must go before reading, or the read
  // would never see the end of the output.
  write_end.Reset();
  if (rc != 0) {
    outcome.status = errors::Fail(StartError(path, rc));
    return outcome;
  }
  ReadAll(read_end.get(), outcome.output);
  outcome.status = Wait(pid);
  return outcome;
}

}  // namespace orva::os::exec
