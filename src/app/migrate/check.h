// `orva-migrate --check`: everything a run does up to its first write,
// then what the run would do. Nothing is created, changed, locked or
// removed, so it also works for a user who may only read the files.
#pragma once

#include <string>

#include "errors/errors.h"
#include "log/logger.h"

namespace orva::app::migrate {

// Forecasts a run with the configuration file at `config_path` (empty: the
// defaults). Logs the run's own ERROR lines and returns its error where the
// run would fail before writing; otherwise logs one INFO line about the
// configuration file, one about the database and "Check passed".
errors::Status doCheck(const log::LoggerPtr& logger, const std::string& config_path);

}  // namespace orva::app::migrate
