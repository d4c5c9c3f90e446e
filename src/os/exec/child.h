// A started child process from its start until it is reaped.
#pragma once

#include <sys/types.h>

#include "errors/errors.h"
#include "os/interrupt/interrupt.h"

namespace orva::os::exec {

// While it lives the child is registered with the interrupt clean-up, so a
// terminating signal stops and reaps it. The pid is released from that
// registration only once the child has exited and before it is reaped:
// until then the pid cannot belong to anyone else.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid), guard_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child still unreaped (an early way out) is stopped and reaped.
  ~Child();

  // Whether the child has exited, without reaping it and without waiting.
  bool Exited() const;
  // SIGTERM, a grace period, then SIGKILL; returns once it has exited.
  void Stop() const;
  // Waits for the exit without a time limit, releases the registration and
  // reaps the child: "exit status 3", "signal: killed" or success.
  errors::Status Reap();

 private:
  pid_t pid_;
  interrupt::ChildGuard guard_;
  bool reaped_ = false;
};

}  // namespace orva::os::exec
