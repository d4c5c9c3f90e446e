// An exclusive lock on a directory, so that two runs never work on one
// database at the same time.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "errors/errors.h"
#include "io/file/fd.h"

namespace orva::app::migrate {

// Holds flock(LOCK_EX) on a descriptor of the directory itself, so that no
// lock file appears among the server's files. The lock goes with the
// object (or with the process).
class DirLock {
 public:
  DirLock() = default;

  // Whether the lock is held; false where the file system has no locks.
  bool held() const { return fd_.valid(); }

 private:
  friend errors::Result<DirLock> LockDir(const std::string& dir, const std::function<void()>&);
  explicit DirLock(io::file::Fd fd) : fd_(std::move(fd)) {}
  // Closing the only descriptor of the open file releases the lock.
  io::file::Fd fd_;
};

// Takes the lock on `dir`, waiting for whoever holds it; `on_wait` is called
// once before that wait, and not at all when the lock is free. A file system
// without working locks (some network file systems refuse flock) gives a
// DirLock that holds nothing. Fails only when `dir` cannot be opened
// ("open <dir>: ...", with its errno).
errors::Result<DirLock> LockDir(const std::string& dir, const std::function<void()>& on_wait);

}  // namespace orva::app::migrate
