#include "os/interrupt/interrupt.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

namespace orva::os::interrupt {
namespace {

// A slot is claimed by swapping its state from kFree to kBusy, filled, then
// published as kSet; the handler only reads slots that are kSet.
enum State : int { kFree = 0, kBusy = 1, kSet = 2 };

constexpr int kChildSlots = 4;
constexpr int kTempSlots = 8;

struct ChildSlot {
  std::atomic<int> state{kFree};
  std::atomic<pid_t> pid{0};
};

struct TempSlot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};

ChildSlot children[kChildSlots];
TempSlot temps[kTempSlots];
std::atomic<const char*> stage{nullptr};
std::atomic<Report> report{nullptr};

template <class Slot>
int Claim(Slot* slots, int n) {
  for (int i = 0; i < n; ++i) {
    // Set again for each slot, because a failed exchange overwrites it with the state it found.
    int expected = kFree;
    if (slots[i].state.compare_exchange_strong(expected, kBusy)) return i;
  }
  return -1;
}

sigset_t TerminatingSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

void StopChildren() {
  for (ChildSlot& slot : children) {
    if (slot.state.load() != kSet) continue;
    const pid_t pid = slot.pid.load();
    if (pid <= 0) continue;
    StopChild(pid);
    // StopChild leaves the child a zombie, so the reaping is done here.
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

void RemoveTemps() {
  for (TempSlot& slot : temps) {
    if (slot.state.load() == kSet) ::unlink(slot.path);
  }
}

void OnSignal(int sig) {
  const int saved = errno;
  CleanUp();
  if (const Report r = report.load()) r(sig, stage.load());
  // Die of the signal itself, so that the parent sees how the run ended.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(sig);
  errno = saved;
}

}  // namespace

void CleanUp() {
  StopChildren();
  RemoveTemps();
}

bool HasExited(pid_t pid, bool wait) {
  siginfo_t info;
  const int flags = WEXITED | WNOWAIT | (wait ? 0 : WNOHANG);
  for (;;) {
    // waitid also returns 0 when WNOHANG finds no exited child; an si_pid of 0 tells that case
    // apart.
    info.si_pid = 0;
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, flags) == 0) {
      return info.si_pid != 0;
    }
    if (errno != EINTR) return true;
  }
}

void SetStage(const char* text) { stage.store(text); }

void SetReport(Report r) { report.store(r); }

void StopChild(pid_t pid) {
  // The leader's group id cannot be another's while the leader is unreaped.
  const bool leads = ::getpgid(pid) == pid;
  if (leads) (void)::kill(-pid, SIGTERM);
  // Also to the child itself: it may have left its group.
  if (::kill(pid, SIGTERM) != 0 && !leads) return;
  constexpr int kStepMillis = 10;
  const timespec step{0, kStepMillis * 1000 * 1000};
  for (int waited = 0; waited < kStopGraceMillis && !HasExited(pid, false);
       waited += kStepMillis) {
    ::nanosleep(&step, nullptr);
  }
  if (!HasExited(pid, false)) {
    ::kill(pid, SIGKILL);
    HasExited(pid, true);
  }
  // What the child started and still runs in its group must not outlive
  // the run: it had its SIGTERM with the child.
  if (leads) (void)::kill(-pid, SIGKILL);
}

Deferred::Deferred() {
  const sigset_t set = TerminatingSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

Deferred::~Deferred() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

void InstallHandlers() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGCHLD, &dfl, nullptr);

  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  // One clean-up at a time: the other two signals wait while it runs.
  sa.sa_mask = TerminatingSignals();
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

ChildGuard::ChildGuard(pid_t pid) : slot_(Claim(children, kChildSlots)) {
  if (slot_ < 0) return;
  // The pid goes in before kSet, since the handler may run between the two stores and must not
  // find a set slot with an old pid.
  children[slot_].pid.store(pid);
  children[slot_].state.store(kSet);
}

void ChildGuard::Release() {
  if (slot_ < 0) return;
  // Leaves kSet first, so the handler skips the slot while the pid is cleared; kFree comes last,
  // when another guard may claim it.
  children[slot_].state.store(kBusy);
  children[slot_].pid.store(0);
  children[slot_].state.store(kFree);
  slot_ = -1;
}

ChildGuard::~ChildGuard() { Release(); }

TempGuard::TempGuard(std::string_view path) {
  // PATH_MAX counts the closing NUL: with 4096, the longest path that fits has 4095 bytes.
  if (path.empty() || path.size() >= PATH_MAX) return;
  slot_ = Claim(temps, kTempSlots);
  if (slot_ < 0) return;
  std::memcpy(temps[slot_].path, path.data(), path.size());
  temps[slot_].path[path.size()] = '\0';
  temps[slot_].state.store(kSet);
}

void TempGuard::Release() {
  if (slot_ < 0) return;
  temps[slot_].state.store(kFree);
  slot_ = -1;
}

TempGuard::~TempGuard() { Release(); }

}  // namespace orva::os::interrupt
