// Crash points let the crash-consistency test stop the program at exact
// moments of a file replacement, for example right after the temporary
// copy of the backup is complete but before it is renamed.
//
// They exist only in builds configured with ORVA_CRASH_POINTS (the test
// build); elsewhere Hit() is an empty inline function. In a test build the
// environment variable ORVA_CRASH_AT names one point as "<step>:<file name>"
// (for example "before-rename:db_ff4.json"); reaching that point kills the
// process at once with SIGKILL, or with the signal that ORVA_CRASH_SIGNAL
// names ("TERM", "INT" or "HUP"), which runs the program's own handler
// first, as a signal from outside at that moment would. "STOP" makes the
// point a pause instead: the run stops there and goes on after SIGCONT.
#pragma once

#include <string_view>

namespace orva::os::crashpoint {

#ifdef ORVA_CRASH_POINTS
void Hit(std::string_view step, std::string_view path);
#else
inline void Hit(std::string_view, std::string_view) {}
#endif

}  // namespace orva::os::crashpoint
