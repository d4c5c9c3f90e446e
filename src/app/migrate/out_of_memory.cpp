#include "app/migrate/out_of_memory.h"

#include <unistd.h>

#include <atomic>
#include <new>

#include "app/migrate/fixed_line.h"
#include "os/interrupt/interrupt.h"

namespace orva::app::migrate {
namespace {

std::atomic<bool> ending{false};

void OnOutOfMemory() {
  // A second thread out of memory at the same time waits for the first to
  // end the process.
  if (ending.exchange(true)) {
    for (;;) ::pause();
  }
  orva::os::interrupt::CleanUp();
  char buf[kOutOfMemoryLineSize];
  WriteToStderr(buf, OutOfMemoryLine(std::time(nullptr), FixedColor(), buf));
  ::_exit(1);
}

}  // namespace

std::size_t OutOfMemoryLine(std::time_t now, bool color, char* buf) {
  return FixedErrorLine(now, color, "Out of memory", {}, buf);
}

void InstallOutOfMemoryHandler() {
  DecideFixedColor();
  std::set_new_handler(OnOutOfMemory);
}

}  // namespace orva::app::migrate
