// The program's arguments: what it is asked to do, and what it answers
// without doing anything (--help, --version, a refused combination).
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "io/lock/lock.h"

namespace orva::app::migrate {

// What the program prints and returns when it was given arguments.
struct ArgumentsOutcome {
  int status = 0;
  std::string out;  // for standard output
  std::string err;  // for standard error
};

// What Entry does: the migration, or the check that forecasts it; with
// kCheckDetailed the check's exit status also tells whether the run would
// change a file (2) or nothing (0).
enum class Mode { kRun, kCheck, kCheckDetailed };

// What Entry is asked to do, as the arguments say.
struct Options {
  Mode mode = Mode::kRun;
  // The longest wait for another run's lock (zero: no limit). The check
  // never waits: a held lock fails it at once.
  std::chrono::nanoseconds lock_timeout = io::lock::kDefaultTimeout;
  // The run also says what the check reports: the configuration file
  // created or upgraded, what was dropped or ignored, the FFmpeg used and
  // whose settings are in play.
  bool verbose = false;
  // The check also prints its findings as one JSON document on standard
  // output (check_json.h).
  bool json = false;
};

// The tool is configured through the environment only. "--help" and
// "--version" are answered when alone. The run takes "--lock-timeout
// DURATION" and "--verbose"; the check is "--check", with "--detailed-exitcode"
// and "--json" if asked.
// Anything else is refused with a usage message on standard error and
// status 1, which the error then holds, as it holds the answers.
std::expected<Options, ArgumentsOutcome> CheckArguments(int argc, const char* const* argv);

}  // namespace orva::app::migrate
