// What the lock's tests and its callers' tests share: a clock whose time
// passes only in Sleep, and a lock held the way another run holds it.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "io/lock/lock.h"

namespace orva::io::lock::testing {

// Time that passes only in Sleep, which also gives the test its turn (to
// let go of a lock at a chosen moment) without any real waiting.
class FakeClock final : public Clock {
 public:
  std::function<void(std::chrono::seconds)> on_sleep;
  void Reset() { now_ = {}; }
  std::chrono::steady_clock::time_point Now() override { return now_; }
  void Sleep(std::chrono::nanoseconds d) override {
    now_ += d;
    if (on_sleep) on_sleep(std::chrono::duration_cast<std::chrono::seconds>(now_ - start_));
  }

 private:
  const std::chrono::steady_clock::time_point start_{};
  std::chrono::steady_clock::time_point now_{};
};

// A lock taken the way another run takes it: its own open file.
struct OtherRun {
  explicit OtherRun(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(fd, 0) << path;
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << path;
  }
  ~OtherRun() { Release(); }
  void Release() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fd;
};

// Whether another process holds the lock on `path` now.
inline bool Locked(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return busy;
}

}  // namespace orva::io::lock::testing
