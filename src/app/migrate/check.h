// `orva-migrate --check`: everything a run does up to its first write,
// then what the run would do, and whether each write it would make can be
// made. Nothing is created, changed, locked or removed.
#pragma once

#include <string>

#include "app/migrate/access.h"
#include "app/migrate/check_json.h"
#include "errors/errors.h"
#include "log/logger.h"

namespace orva::app::migrate {

struct CheckOutcome {
  // Whether the run would change a file: create, upgrade or change the
  // configuration file (rewriting it with nothing new but its write time
  // does not count), or back up and store the database.
  bool changes = false;
};

// Forecasts a run with the configuration file at `config_path` (empty: the
// defaults) by the user this process runs as. Logs the run's own ERROR
// lines and returns its error where the run would fail before writing; one
// ERROR line "Cannot write file" for each write the run could not make (no
// permission, a read-only file system, too little space); WARN lines for
// what the run would silently lose or ignore (keys of the configuration
// file that its layout does not know, an unusable .env file, deprecated
// variable names); otherwise one INFO line about the configuration file,
// one about the database and "Check passed". It passes exactly when the
// same user's run would pass, as far as can be told without writing.
// With `report`, the files the run would touch and the database forecast
// are also recorded there, however far the check got.
errors::Result<CheckOutcome> doCheck(const log::LoggerPtr& logger, const std::string& config_path,
                                     const Origins& origins, CheckReport* report = nullptr);

}  // namespace orva::app::migrate
