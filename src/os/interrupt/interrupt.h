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
// Children run in process groups of their own (os/exec), so the stop
// reaches the whole group: a wrapper script's own children go with it. The
// terminal's SIGINT no longer reaches such a group itself; the handler
// passes the signal on by stopping it.
//
// Before dying the handler calls the report set with SetReport, which can
// say what the run left as it was: the run names its stage with SetStage
// as it goes.
//
// Registration is safe from any thread; the handler only reads fixed
// storage and calls async-signal-safe functions.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string_view>

namespace orva::os::interrupt {

// Installs the handlers for SIGTERM, SIGINT and SIGHUP, and gives SIGCHLD
// its default handling (an ignored SIGCHLD, inherited from whoever started
// the program, would make children reap themselves, and waiting for them
// fail). Call once at start.
void InstallHandlers();

// Runs the clean-up the handler runs (stop the child, remove the
// temporaries) without dying, for other fatal ends such as running out of
// memory. Async-signal-safe.
void CleanUp();

// How long a child gets to exit after SIGTERM before it is sent SIGKILL.
inline constexpr int kStopGraceMillis = 2000;

// Whether the child `pid` has exited (or is no child of this process),
// leaving it unreaped; with `wait`, returns only once it has exited.
// Async-signal-safe.
bool HasExited(pid_t pid, bool wait);

// Sends the child `pid` SIGTERM, gives it kStopGraceMillis to exit, then
// sends SIGKILL, and returns once it has exited. Each signal goes to the
// child's process group as well when the child leads one (os/exec starts
// every child so), so that what it started goes with it. The child is left
// unreaped, so its pid, and with it the group's id, stays taken until the
// caller reaps it. Async-signal-safe.
void StopChild(pid_t pid);

// What the run has left as it was so far ("nothing written"), for the
// report of a stop by signal. `text` must outlive the process (a literal);
// nullptr clears it. Safe from any thread.
void SetStage(const char* text);

// Called by the handler once the clean-up is done, with the signal that
// ends the process and the stage at that moment (possibly nullptr). It
// must be async-signal-safe. nullptr sets none.
using Report = void (*)(int sig, const char* stage);
void SetReport(Report report);

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread while it lives,
// then restores the previous mask, so that a signal that came meanwhile is
// handled only then. Starting a child and registering it under one of
// these leaves no moment at which a signal finds it unregistered; a thread
// started under one inherits the mask and so never takes these signals.
class Deferred {
 public:
  Deferred();
  Deferred(const Deferred&) = delete;
  Deferred& operator=(const Deferred&) = delete;
  ~Deferred();

 private:
  sigset_t saved_;
};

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
