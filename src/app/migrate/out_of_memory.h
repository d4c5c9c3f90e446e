// Running out of memory ends the run with a log line, never an abort.
#pragma once

#include <cstddef>
#include <ctime>

#include "app/migrate/fixed_line.h"

namespace orva::app::migrate {

// Makes a failed allocation anywhere in the program end the run: the
// interrupt clean-up (the running child stopped, temporaries removed), one
// ERROR line "Out of memory" on standard error in the console layout,
// coloured as the console output would be, and exit status 1. Call once at
// start, after the interrupt handlers are installed.
void InstallOutOfMemoryHandler();

// The line for `now` written into `buf` (at least kOutOfMemoryLineSize
// bytes) without allocating; returns its length.
inline constexpr std::size_t kOutOfMemoryLineSize = kFixedLineSize;
std::size_t OutOfMemoryLine(std::time_t now, bool color, char* buf);

}  // namespace orva::app::migrate
