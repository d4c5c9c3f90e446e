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

#include <chrono>
#include <string>
#include <utility>

#include "errors/errors.h"
#include "log/logger.h"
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

struct WaitOptions {
  // The longest wait for a lock that another process holds; zero waits for
  // ever.
  std::chrono::nanoseconds timeout = kDefaultTimeout;
  // Receives the lines about the wait; without one the wait is silent.
  log::LoggerPtr logger;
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

// Takes the lock on directory `dir`. When another process holds it, logs
// INFO "Waiting for another run to finish" (fields "dir" and, where
// /proc/locks tells, the holder's "pid"), tries again every 100 ms, logs
// "Still waiting for another run to finish" with "waited" after 5 s and
// then every 10 s, and past the timeout logs ERROR "Timed out waiting for
// another run to finish" and fails with "timed out after <d> waiting for
// the lock on directory <dir>, held by process <pid>" (ETIMEDOUT).
// A file system without working locks (some network file systems refuse
// flock) gives a Lock that holds nothing. Fails with "open <dir>: ..."
// (its errno) when `dir` cannot be opened.
errors::Result<Lock> LockDir(const std::string& dir, const WaitOptions& options);

// As LockDir for the file at `path` (field "file"), without following a
// FIFO or device into a blocking open. A missing path or anything but a
// regular file gives a Lock that holds nothing. Once locked, the path must
// still name the file that was locked; when another run has replaced it
// meanwhile, the new file is locked instead, within the same timeout.
errors::Result<Lock> LockFile(const std::string& path, const WaitOptions& options);

// For a check that must neither wait nor keep a lock: when another process
// holds the lock on `path` (a directory or a regular file), logs ERROR
// "Another run is in progress" with "dir" or "file" and the holder's "pid"
// where known, and fails with "another run is in progress: <path> is
// locked by process <pid>". It tests with a shared lock that it lets go at
// once, so that checks never disturb each other. A path that cannot be
// opened, or a file system without locks, passes.
errors::Status EnsureFree(const std::string& path, const log::LoggerPtr& logger);

}  // namespace orva::io::lock
