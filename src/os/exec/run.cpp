#include "os/exec/run.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "os/exec/child.h"
#include "os/exec/start.h"
#include "os/fd/fd.h"
#include "os/interrupt/interrupt.h"
#include "os/user/self.h"

namespace orva::os::exec {
namespace {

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

Outcome Run(const Program& program, const std::vector<std::string>& args, Capture capture) {
  Outcome outcome;
  // Only one pipe is ever needed: the captured streams share it and the rest
  // go to /dev/null, so the child can never block on a stream nobody reads.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    outcome.status = errors::Fail(errors::SystemError("pipe", "", errno));
    return outcome;
  }
  os::fd::Fd read_end(fds[0]);
  os::fd::Fd write_end(fds[1]);
  ChildStreams streams;
  if (capture != Capture::kStderr) streams.out = write_end.get();
  if (capture != Capture::kStdout) streams.err = write_end.get();

  std::optional<Child> child;
  errors::Status started;
  {
    // Started and registered before a terminating signal is handled.
    interrupt::Deferred deferred;
    auto pid = Start(program, args, streams);
    if (pid) {
      child.emplace(*pid);
    } else {
      started = errors::Fail(pid.error());
    }
  }
  // The parent's copy of the write end must go before reading, or the read
  // would never see the end of the output.
  write_end.Reset();
  if (!started) {
    outcome.status = std::move(started);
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
    outcome.status = errors::Fail("output of " + program.path + " exceeds " +
                                  std::to_string(kMaxOutput >> 20) + " MiB");
    return outcome;
  }
  outcome.status = child->Reap();
  return outcome;
}

Outcome Run(const std::string& program, const std::vector<std::string>& args,
            Capture capture) {
  auto prepared = Prepare(program, os::user::Controllers(), os::user::Current());
  if (!prepared) {
    Outcome outcome;
    outcome.status = errors::Fail(prepared.error());
    return outcome;
  }
  return Run(*prepared, args, capture);
}

}  // namespace orva::os::exec
