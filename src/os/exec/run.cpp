#include "os/exec/run.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <optional>

#include "os/exec/child.h"
#include "os/exec/lookpath.h"
#include "os/exec/trusted_path.h"
#include "os/fd/fd.h"
#include "os/interrupt/interrupt.h"

namespace orva::os::exec {
namespace {

using errors::Error;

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

// Grows `out` as a string would, by doubling, but along capacities that are
// kMaxOutput halved some times (from 64 KiB on), so that a flood costs
// kMaxOutput and not the next power of two above what was read.
void AppendBounded(std::string& out, const char* data, std::size_t n) {
  const std::size_t needed = out.size() + n;
  if (needed > out.capacity()) {
    constexpr std::size_t kSmallest = 64 * 1024;
    std::size_t capacity = kMaxOutput;
    while (capacity / 2 >= needed && capacity / 2 >= kSmallest) capacity /= 2;
    out.reserve(capacity);
  }
  out.append(data, n);
}

enum class ReadEnd { kEndOfFile, kLimit, kAbandoned };

// How often the child's exit is looked for while its output is silent.
constexpr int kExitCheckMillis = 50;

// Reads `fd` into `out` until the end of the output, until more than
// kMaxOutput arrived, or until kExitGrace after the child's exit.
ReadEnd ReadOutput(int fd, const Child& child, std::string& out) {
  using Clock = std::chrono::steady_clock;
  char buf[65536];
  std::optional<Clock::time_point> deadline;
  for (;;) {
    int timeout = kExitCheckMillis;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeout);
    if (ready < 0 && errno != EINTR) return ReadEnd::kEndOfFile;
    if (ready > 0) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n == 0) return ReadEnd::kEndOfFile;
      if (n < 0 && errno != EINTR && errno != EAGAIN) return ReadEnd::kEndOfFile;
      if (n > 0) {
        const std::size_t got = static_cast<std::size_t>(n);
        const std::size_t room = kMaxOutput - out.size();
        AppendBounded(out, buf, std::min(got, room));
        if (got > room) return ReadEnd::kLimit;
      }
    }
    if (!deadline && child.Exited()) deadline = Clock::now() + kExitGrace;
    if (deadline && Clock::now() >= *deadline) return ReadEnd::kAbandoned;
  }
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
  // What root runs must be beyond the reach of every other user, or any of
  // them could have root run their program.
  if (::geteuid() == 0) {
    if (auto trusted = CheckTrustedByRoot(path); !trusted) {
      outcome.status = errors::Fail(trusted.error());
      return outcome;
    }
  }

  // Only one pipe is ever needed: the captured streams share it and the rest
  // go to /dev/null, so the child can never block on a stream nobody reads.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    outcome.status = errors::Fail(errors::SystemError("pipe", "", errno));
    return outcome;
  }
  os::fd::Fd read_end(fds[0]);
  os::fd::Fd write_end(fds[1]);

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

  std::optional<Child> child;
  {
    // Started and registered before a terminating signal is handled.
    interrupt::Deferred deferred;
    pid_t pid = 0;
    rc = posix_spawn(&pid, path.c_str(), actions.get(), attr.get(), argv.data(), envp);
    if (rc == 0) child.emplace(pid);
  }
  // The parent's copy of the write end must go before reading, or the read
  // would never see the end of the output.
  write_end.Reset();
  if (rc != 0) {
    outcome.status = errors::Fail(StartError(path, rc));
    return outcome;
  }
  const ReadEnd end = ReadOutput(read_end.get(), *child, outcome.output);
  // Whatever still writes to the pipe from now on gets EPIPE (or dies of
  // SIGPIPE) instead of blocking on a full pipe nobody reads.
  read_end.Reset();
  if (end == ReadEnd::kLimit) {
    child->Stop();
    (void)child->Reap();
    outcome.output_exceeded = true;
    outcome.status = errors::Fail("output of " + program + " exceeds " +
                                  std::to_string(kMaxOutput >> 20) + " MiB");
    return outcome;
  }
  outcome.status = child->Reap();
  return outcome;
}

}  // namespace orva::os::exec
