// A run ended by SIGTERM, SIGINT or SIGHUP says so in one ERROR line: the
// signal, and what the run left as it was at that moment.
#pragma once

#include <cstddef>
#include <ctime>

#include "app/migrate/fixed_line.h"

namespace orva::app::migrate {

// The stages a run passes, as the line's "left" names them. The run sets
// each with os::interrupt::SetStage as it gets there; the clean-up has
// removed any temporary being written by the time the line is written.
namespace stage {
inline constexpr const char* kNothingWritten = "nothing written";
// The configuration is replaced by renaming a complete file into place.
inline constexpr const char* kWritingConfiguration =
    "configuration unchanged or written whole; db.json unchanged";
inline constexpr const char* kConfigurationWritten = "configuration written; db.json unchanged";
inline constexpr const char* kBackupMade = "db.json unchanged; the backup made";
// The store renames a complete file into place, but its copying fallback
// may break off half-way: the backup is the good copy either way.
inline constexpr const char* kStoring = "db.json being stored; the backup holds the old one";
inline constexpr const char* kStored = "db.json stored";
inline constexpr const char* kBackupRemoved = "db.json unchanged; the backup removed";
}  // namespace stage

// Sets the stage to "nothing written" and makes the interrupt handler
// write the line before the process dies of the signal. Call once at
// start, after the interrupt handlers are installed.
void InstallStopReport();

// "Stopped by signal" with "signal" (SIGTERM) and "left" (the stage, or
// "unknown" without one) at `now`, written into `buf` (kFixedLineSize
// bytes); returns its length. Async-signal-safe.
std::size_t StopLine(std::time_t now, bool color, int sig, const char* stage, char* buf);

}  // namespace orva::app::migrate
