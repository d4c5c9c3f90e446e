// The program's entry and its one migration run.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "config/store/store.h"
#include "errors/errors.h"
#include "log/console.h"
#include "log/logger.h"

namespace orva::app::migrate {

// What the program prints and returns when it was given arguments.
struct ArgumentsOutcome {
  int status = 0;
  std::string out;  // for standard output
  std::string err;  // for standard error
};

// The tool is configured through the environment only. "--help" and
// "--version" are answered; anything else is refused. Returns nothing when
// there are no arguments and the run should go ahead.
std::optional<ArgumentsOutcome> CheckArguments(int argc, const char* const* argv);

// Takes a copy of the configuration, applies the environment, validates it,
// probes the configured FFmpeg and, for FFmpeg 5, migrates the process
// database. Every failure has been logged through `logger` when it returns.
// Without a logger nothing is written.
errors::Status doMigration(log::LoggerPtr logger, const config::store::Store& store);

// Logs to `stream` at INFO, opens the configuration named by
// ORVA_CONFIGFILE and runs the migration. Returns the exit status.
int Entry(std::shared_ptr<log::Stream> stream);

}  // namespace orva::app::migrate
