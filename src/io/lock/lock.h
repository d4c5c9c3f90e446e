// Exclusive locks that keep two runs of the tool from working on the same
// files at once: flock on a directory (so that no lock file appears among
// the server's files) or on a file itself (a file mounted on its own, whose
// directory differs from run to run).
//
// Lock order: a run holds the configuration's directory and then its file
// while it reads and writes the configuration, lets both go, and only then
// takes the database directory. Nothing waits while holding a lock that
// another waiter could be holding in the opposite order.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "errors/errors.h"
#include "io/lock/holder.h"
#include "os/fd/fd.h"

namespace orva::io::lock {

// How long a run waits for a lock by default.
inline constexpr std::chrono::nanoseconds kDefaultTimeout = std::chrono::minutes(10);

// The time a wait is measured in and the pause between attempts; tests
// put in one whose pauses take no time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point Now() = 0;
  virtual void Sleep(std::chrono::nanoseconds d) = 0;
};

// What a wait for a lock came to see, handed to the caller, who reports it
// (this component writes no lines of its own). Its path and error are the
// caller's and the wait's: valid during the call only.
struct Sighting {
  enum class Kind {
    kWaiting,       // another process holds the lock; the wait begins
    kStillWaiting,  // 5 s into the wait, then every 10 s
    kTimedOut,      // the wait ends without the lock
    kBusy,          // EnsureFree found the lock held
  };
  // What is locked: a directory or a file.
  enum class Target { kDir, kFile };

  Kind kind = Kind::kWaiting;
  Target target = Target::kDir;
  // The path as the caller gave it.
  std::string_view path;
  // Who holds the lock, where /proc/locks tells.
  std::optional<Holder> holder;
  // kStillWaiting: the time waited so far; kTimedOut: the timeout.
  std::chrono::nanoseconds waited{};
  // kTimedOut, kBusy: the error that is returned.
  const errors::Error* error = nullptr;
};
using Observer = std::function<void(const Sighting&)>;

struct WaitOptions {
  // The longest wait for a lock that another process holds; zero waits for
  // ever.
  std::chrono::nanoseconds timeout = kDefaultTimeout;
  // Told what the wait sees; without one the wait is silent.
  Observer observer;
  // Null: the steady clock and real pauses.
  Clock* clock = nullptr;
};

// A held lock; it goes with the object (or with the process).
class Lock {
 public:
  Lock() = default;

  // Whether a lock is held; false where the file system has no locks or
  // there was nothing to lock.
  bool held() const { return fd_.valid(); }

 private:
  friend class Waiter;
  explicit Lock(os::fd::Fd fd) : fd_(std::move(fd)) {}
  // Closing the only descriptor of the open file releases the lock.
  os::fd::Fd fd_;
};

// Takes the lock on directory `dir`. When another process holds it, the
// observer sees kWaiting (with the holder where /proc/locks tells);
// the lock is tried again every 100 ms, with kStillWaiting after 5 s and
// then every 10 s, and past the timeout kTimedOut, which fails with "timed
// out after <d> waiting for the lock on directory <dir>, held by process
// <pid>" (ETIMEDOUT; Holder::How says how it is held when that is not by
// another run). A file system without working locks (some network
// file systems refuse flock) gives a Lock that holds nothing. Fails with
// "open <dir>: ..." (its errno) when `dir` cannot be opened.
errors::Result<Lock> LockDir(const std::string& dir, const WaitOptions& options);
// The same on a directory the caller opened (for reading: flock refuses
// O_PATH descriptors), so that the lock is on the very directory it works
// in; `dir` names it.
errors::Result<Lock> LockOpenDir(os::fd::Fd fd, const std::string& dir,
                                 const WaitOptions& options);

// As LockDir for the file at `path` (Target::kFile), without following a
// FIFO or device into a blocking open. A missing path or anything but a
// regular file gives a Lock that holds nothing. Once locked, the path must
// still name the file that was locked; when another run has replaced it
// meanwhile, the new file is locked instead, within the same timeout.
errors::Result<Lock> LockFile(const std::string& path, const WaitOptions& options);

// For a check that must neither wait nor keep a lock: when another process
// holds the lock on `path` (a directory or a regular file), the observer
// sees kBusy with the holder where known, and it fails with "another run
// is in progress: <path> is locked by process <pid>" (or, when the holder
// is not another run, "<path> is locked " and Holder::How). It tests with a
// shared lock that it lets go at once, so that checks never disturb each
// other. A path that cannot be opened, or a file system without locks,
// passes.
errors::Status EnsureFree(const std::string& path, const Observer& observer);

}  // namespace orva::io::lock
