/*
 * Builds the line a run leaves when a signal ends it: InstallStopReport registers Report with the
 * interrupt handler, and Report has StopLine fill a buffer that goes to stderr.
 */
#include "app/migrate/stop_line.h"

#include <signal.h>

#include <string_view>

#include "os/interrupt/interrupt.h"

namespace orva::app::migrate {
namespace {

std::string_view SignalName(int sig) {
  switch (sig) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "unknown";
  }
}

void Report(int sig, const char* stage) {
  // On the stack because this runs inside a signal handler, where allocating could deadlock on a
  // heap lock the interrupted code holds.
  char buf[kFixedLineSize];
  WriteToStderr(buf, StopLine(std::time(nullptr), FixedColor(), sig, stage, buf));
}

}  // namespace

std::size_t StopLine(std::time_t now, bool color, int sig, const char* stage, char* buf) {
  return FixedErrorLine(now, color, "Stopped by signal",
                        {{"left", stage != nullptr ? stage : "unknown"}, {"signal", SignalName(sig)}},
                        buf);
}

void InstallStopReport() {
  // Colour and stage are settled before Report is registered, so the first signal reported finds
  // both.
  DecideFixedColor();
  os::interrupt::SetStage(stage::kNothingWritten);
  os::interrupt::SetReport(Report);
}

}  // namespace orva::app::migrate
