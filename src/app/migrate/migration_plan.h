// The decisions of the database migration that take reading alone. The run
// (MigrateDatabase) acts on them and the check (ForecastDatabase) reports
// them, so that what the check says is what the run does.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "errors/errors.h"
#include "relay/store/data.h"

namespace orva::app::migrate {

struct DatabasePaths {
  std::string database;  // <dir>/db.json
  std::string backup;    // <dir>/db_ff4.json
};

DatabasePaths PathsIn(const std::string& dir);

// Replaces the option word "-stimeout" by "-timeout" in every input whose
// address starts with rtsp:// or rtsps://. Null processes and processes
// without a configuration are left alone.
struct RewriteCount {
  std::size_t processes = 0;  // with at least one option replaced
  std::size_t options = 0;    // options replaced
};
RewriteCount RewriteRTSPTimeouts(relay::store::StoreData& data);

// What a run finds before it writes anything.
enum class Found {
  kBackup,      // db_ff4.json: see DecideOnBackup
  kNoDatabase,  // neither file: nothing to migrate
  kDatabase,    // db.json without a backup (or one whose status failed): migrate
};

struct Survey {
  Found found = Found::kDatabase;
  // kDatabase: no name db_ff4.json at all, so that whatever a failed copy
  // left under it is the run's own.
  bool backup_absent = false;
};

// Looks at the backup, then at the database. Fails, with the cause that the
// run reports as "Creating backup file failed", when either exists and is
// not a regular file: a directory under the backup's name must not pass
// for a finished migration, and only a file can be backed up. Any other
// status error of the database is left to the copy, which reports it.
errors::Result<Survey> SurveyDatabase(const DatabasePaths& paths);

// With a backup, the migration is done unless db.json still equals it byte
// for byte and storing the migrated database would change it: a run killed
// between the backup and the store. Then `data` holds the database loaded
// and rewritten, ready to store. A load error is returned unchanged.
struct BackupDecision {
  bool done = true;
  std::optional<relay::store::StoreData> data;  // when not done
  std::size_t processes = 0;                    // in the database, when not done
  RewriteCount rewritten;                       // when not done
};
errors::Result<BackupDecision> DecideOnBackup(const DatabasePaths& paths);

}  // namespace orva::app::migrate
