// Clean-up on SIGTERM, SIGINT and SIGHUP.
//
// The program is one-shot and synchronous, so at any moment there is at most
// a child process being waited for and a few temporary files being written.
// Code that starts a child or creates a temporary registers it here for as
// long as it exists; once InstallHandlers has run, a terminating signal
// sends the child SIGTERM and reaps it, removes the registered temporaries
// and then lets the signal end the process (exit status 128 + the signal
// number as a shell reports it). Files already renamed into place are not
// touched.
//
// Registration is safe from any thread; the handler only reads fixed
// storage and calls async-signal-safe functions.
#pragma once

#include <sys/types.h>

#include <string_view>

namespace orva::os::interrupt {

// Installs the handlers for SIGTERM, SIGINT and SIGHUP. Call once at start.
void InstallHandlers();

// Runs the clean-up the handler runs (stop the child, remove the
// temporaries) without dying, for other fatal ends such as running out of
// memory. Async-signal-safe.
void CleanUp();

// Registers a running child for as long as the guard lives.
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid);
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  ~ChildGuard();
  // The child was reaped: a signal from now on must not touch its pid.
  void Release();

 private:
  int slot_ = -1;
};

// Registers the name of a temporary file for as long as the guard lives
// (or until Release, once the name was renamed away). A path too long for
// the fixed storage, or more temporaries at once than there are slots, is
// simply not registered: the clean-up is best effort.
class TempGuard {
 public:
  TempGuard() = default;
  explicit TempGuard(std::string_view path);
  TempGuard(const TempGuard&) = delete;
  TempGuard& operator=(const TempGuard&) = delete;
  ~TempGuard();
  void Release();

 private:
  int slot_ = -1;
};

}  // namespace orva::os::interrupt
