#include "io/lock/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <thread>

#include "io/lock/duration.h"
#include "io/lock/holder.h"

namespace orva::io::lock {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr nanoseconds kPollInterval = std::chrono::milliseconds(100);
constexpr nanoseconds kFirstReport = seconds(5);
constexpr nanoseconds kReportInterval = seconds(10);

class SteadyClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point Now() override {
    return std::chrono::steady_clock::now();
  }
  void Sleep(nanoseconds d) override { std::this_thread::sleep_for(d); }
};

enum class Try { kLocked, kBusy, kUnsupported };

Try TryLock(int fd, int how) {
  while (::flock(fd, how | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // EOPNOTSUPP, ENOLCK, EINVAL, or EBADF where flock is emulated with
    // record locks that want a descriptor open for writing: no lock here.
    return errno == EWOULDBLOCK ? Try::kBusy : Try::kUnsupported;
  }
  return Try::kLocked;
}

}  // namespace

// One wait for one lock, which may take several descriptors when the file
// it names is replaced meanwhile; the timeout counts from the first try.
class Waiter {
 public:
  Waiter(Sighting::Target target, std::string path, const WaitOptions& options)
      : target_(target), path_(std::move(path)), options_(options) {
    static SteadyClock steady;
    clock_ = options.clock != nullptr ? options.clock : &steady;
  }

  // Locks `fd`, waiting as long as the options allow.
  errors::Result<Lock> Wait(os::fd::Fd fd) {
    switch (TryLock(fd.get(), LOCK_EX)) {
      case Try::kLocked: return Lock(std::move(fd));
      case Try::kUnsupported: return Lock();
      case Try::kBusy: break;
    }
    const auto now = clock_->Now();
    if (!start_) {
      start_ = now;
      next_report_ = now + kFirstReport;
      Tell(Sighting::Kind::kWaiting, fd.get());
    }
    for (;;) {
      const auto at = clock_->Now();
      const nanoseconds waited = at - *start_;
      if (options_.timeout > nanoseconds::zero() && waited >= options_.timeout) {
        return errors::Fail(TimedOut(fd.get()));
      }
      if (at >= next_report_) {
        Tell(Sighting::Kind::kStillWaiting, fd.get(), waited);
        next_report_ += kReportInterval;
      }
      nanoseconds pause = std::min(kPollInterval, next_report_ - at);
      if (options_.timeout > nanoseconds::zero()) {
        pause = std::min(pause, options_.timeout - waited);
      }
      clock_->Sleep(std::max(pause, nanoseconds(1)));
      switch (TryLock(fd.get(), LOCK_EX)) {
        case Try::kLocked: return Lock(std::move(fd));
        case Try::kUnsupported: return Lock();
        case Try::kBusy: break;
      }
    }
  }

 private:
  void Tell(Sighting::Kind kind, int fd, nanoseconds waited = {}) const {
    if (!options_.observer) return;
    options_.observer(Sighting{kind, target_, path_, FindHolder(fd), waited, nullptr});
  }

  errors::Error TimedOut(int fd) const {
    const auto holder = FindHolder(fd);
    errors::Error err("timed out after " + FormatDuration(options_.timeout) +
                          " waiting for the lock on " +
                          (target_ == Sighting::Target::kDir ? "directory " : "file ") +
                          path_ + ", held " + HeldBy(holder),
                      ETIMEDOUT);
    if (options_.observer) {
      options_.observer(Sighting{Sighting::Kind::kTimedOut, target_, path_, holder,
                                 options_.timeout, &err});
    }
    return err;
  }

  Sighting::Target target_;
  std::string path_;
  const WaitOptions& options_;
  Clock* clock_;
  std::optional<std::chrono::steady_clock::time_point> start_;
  std::chrono::steady_clock::time_point next_report_;
};

errors::Result<Lock> LockDir(const std::string& dir, const WaitOptions& options) {
  os::fd::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return errors::Fail(errors::SystemError("open", dir, errno));
  return LockOpenDir(std::move(fd), dir, options);
}

errors::Result<Lock> LockOpenDir(os::fd::Fd fd, const std::string& dir,
                                 const WaitOptions& options) {
  return Waiter(Sighting::Target::kDir, dir, options).Wait(std::move(fd));
}

errors::Result<Lock> LockFile(const std::string& path, const WaitOptions& options) {
  Waiter waiter(Sighting::Target::kFile, path, options);
  // A name replaced again and again by a writer that takes no lock could
  // keep this going; past a few rounds the lock held is the best there is.
  constexpr int kRounds = 16;
  for (int round = 1;; ++round) {
    // O_NONBLOCK: a FIFO under the name must not hold the open up.
    os::fd::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat locked {};
    if (!fd.valid() || ::fstat(fd.get(), &locked) != 0 || !S_ISREG(locked.st_mode)) {
      return Lock();
    }
    auto lock = waiter.Wait(std::move(fd));
    if (!lock || !lock->held()) return lock;
    // The run that held the lock may have renamed a new file into place;
    // the lock on the old one would then guard nothing.
    struct stat now {};
    if (::stat(path.c_str(), &now) != 0) return Lock();
    if (round == kRounds || (now.st_dev == locked.st_dev && now.st_ino == locked.st_ino)) {
      return lock;
    }
  }
}

errors::Status EnsureFree(const std::string& path, const Observer& observer) {
  const os::fd::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return {};
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return {};
  // A shared lock conflicts only with a run's exclusive one; closing the
  // descriptor lets it go again.
  if (TryLock(fd.get(), LOCK_SH) != Try::kBusy) return {};
  const auto holder = FindHolder(fd.get());
  // "Another run" only where the holder may be one; another program's lock
  // is named as such.
  const bool another_run = !holder || holder->AnotherRun();
  errors::Error err((another_run ? "another run is in progress: " : "") + path + " is locked " +
                    HeldBy(holder));
  if (observer) {
    observer(Sighting{Sighting::Kind::kBusy,
                      S_ISDIR(st.st_mode) ? Sighting::Target::kDir : Sighting::Target::kFile, path,
                      holder, {}, &err});
  }
  return errors::Fail(err);
}

}  // namespace orva::io::lock
