#include "os/crashpoint/crashpoint.h"

#ifdef ORVA_CRASH_POINTS
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

namespace orva::os::crashpoint {
namespace {

// The signal named by ORVA_CRASH_SIGNAL; SIGKILL when unset or unknown, so
// that a misspelt name still stops the run where it was asked to.
int ChosenSignal() {
  const char* name = std::getenv("ORVA_CRASH_SIGNAL");
  if (name == nullptr) return SIGKILL;
  const std::string_view n = name;
  if (n == "TERM") return SIGTERM;
  if (n == "INT") return SIGINT;
  if (n == "HUP") return SIGHUP;
  if (n == "STOP") return SIGSTOP;
  return SIGKILL;
}

}  // namespace

void Hit(std::string_view step, std::string_view path) {
  const char* want = std::getenv("ORVA_CRASH_AT");
  if (want == nullptr) return;
  std::string_view base = path;
  if (auto slash = base.rfind('/'); slash != std::string_view::npos) {
    base.remove_prefix(slash + 1);
  }
  std::string point(step);
  point.append(":").append(base);
  if (point != want) return;
  const int sig = ChosenSignal();
  if (sig == SIGTERM || sig == SIGINT || sig == SIGHUP) {
    // Sent to the process, as a signal from outside is. On a thread that
    // blocks it (a worker of the pool) it goes to the main thread, whose
    // handler ends the process; this thread stands still at its point
    // meanwhile. On the main thread it is handled before kill returns.
    ::kill(::getpid(), sig);
    const timespec step{0, 10 * 1000 * 1000};
    for (int i = 0; i < 500; ++i) ::nanosleep(&step, nullptr);
  } else {
    std::raise(sig);
  }
  // STOP makes the point a pause: a test changes the files while the run
  // stands still, then lets it go on with SIGCONT.
  if (sig == SIGSTOP) return;
  // A signal that did not end the process (ignored, or handled without
  // dying) must not let the run go on past its crash point.
  std::raise(SIGKILL);
}

}  // namespace orva::os::crashpoint
#endif
