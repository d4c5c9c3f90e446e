// What MigrateDatabase would do to a database directory, found out by
// reading alone: the same flow (CarryDatabase) with writes that are
// recorded instead of made, and the same failures, without the backup, the
// store or the lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/migrate/steps.h"
#include "app/migrate/write_check.h"
#include "errors/errors.h"
#include "log/logger.h"

namespace orva::app::migrate {

struct DatabaseForecast {
  DatabaseAction action = DatabaseAction::kAlreadyDone;
  std::size_t processes = 0;          // in the database (kResume, kMigrate, kMigrateAgain)
  std::size_t processes_changed = 0;  // with at least one option replaced
  std::size_t options_changed = 0;    // "-stimeout" words replaced
  std::vector<std::string> ids;       // of the first changed processes, in id order

  // What the run would write: the database (all but kAlreadyDone and
  // kNoDatabase), and the backup it would create (kMigrate, kMigrateAgain;
  // otherwise empty) as a copy of db.json as it is now.
  std::string database;
  std::string backup;
  std::uintmax_t database_bytes = 0;  // db.json now
  std::uintmax_t stored_bytes = 0;    // db.json as the run would store it
  // The writes the run would make, in its order, for the pre-flight rules
  // (write_check.h): the backup copy, then the store.
  std::vector<PlannedWrite> writes;

  // Whether the run would change a file of the database directory.
  bool Changes() const;
};

// Decides as MigrateDatabase does for <dir>/db.json and <dir>/db_ff4.json.
// A failure that the run would meet before its first write is logged with
// the run's ERROR line and returned with the run's error; otherwise one
// INFO line says what the run would do, with the counts and the ids of the
// first processes that would change. Whether the run may write the files
// is not looked at here (write_check.h).
errors::Result<DatabaseForecast> ForecastDatabase(const log::LoggerPtr& logger,
                                                  const std::string& dir);

}  // namespace orva::app::migrate
