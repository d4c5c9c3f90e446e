// An owned file descriptor. Header-only and free of other components, so
// that everything that holds descriptors (files, locks, pipes to a child,
// sockets) shares one owner type without depending on each other.
#pragma once

#include <unistd.h>

#include <utility>

namespace orva::os::fd {

// Closes the descriptor it holds when it goes, unless released. Movable,
// not copyable: one descriptor has one owner.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }

  int get() const { return fd_; }
  // Whether it holds a descriptor (an open that failed gives -1).
  bool valid() const { return fd_ >= 0; }

  // Closes what it holds and takes `fd` instead.
  void Reset(int fd = -1) {
    Close();
    fd_ = fd;
  }
  // Gives the descriptor up without closing it.
  int Release() { return std::exchange(fd_, -1); }
  // Returns close's result, for callers that must know that the data
  // reached the file; with nothing held it is 0. The descriptor is gone
  // either way, so it is never closed twice.
  int Close() {
    if (fd_ < 0) return 0;
    return ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

}  // namespace orva::os::fd
