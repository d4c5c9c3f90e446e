// The decisions of the database migration that take reading alone. The run
// (MigrateDatabase) acts on them and the check (ForecastDatabase) reports
// them, so that what the check says is what the run does.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "relay/store/data.h"
#include "relay/store/store.h"

namespace orva::app::migrate {

struct DatabasePaths {
  std::string database;  // <dir>/db.json
  std::string backup;    // <dir>/db_ff4.json
};

DatabasePaths PathsIn(const std::string& dir);

// The name of a further backup, made when a database that was migrated
// once holds "-stimeout" again: <dir>/db_ff4-<UTC time>.json, the time as
// 20261221T031500Z.
std::string FurtherBackupPath(const std::string& dir, std::chrono::system_clock::time_point now);

// How many changed processes a report names.
inline constexpr std::size_t kIdsNamed = 10;

// Replaces the option word "-stimeout" by "-timeout" in every input whose
// address starts with rtsp:// or rtsps://. Null processes and processes
// without a configuration are left alone.
struct RewriteCount {
  std::size_t processes = 0;  // with at least one option replaced
  std::size_t options = 0;    // options replaced
  std::vector<std::string> first_ids;  // of the first kIdsNamed changed processes, in id order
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

// With a backup, the migration is done unless
// - db.json still equals it byte for byte and storing the migrated database
//   would change it: a run killed between the backup and the store
//   (kResume);
// - db.json differs from it and still has RTSP inputs with "-stimeout": the
//   backup was put back, or a server with FFmpeg 4 wrote the database
//   since (kMigrateAgain). The backup stays as it is; the run backs up the
//   current db.json under a further name first.
// Then `data` holds the database loaded and rewritten, ready to store. A
// load error is returned unchanged.
enum class AfterBackup { kDone, kResume, kMigrateAgain };
struct BackupDecision {
  AfterBackup action = AfterBackup::kDone;
  std::optional<relay::store::StoreData> data;  // when not done
  // The store `data` was loaded from (when not done): storing through it
  // replaces only the very file that was read.
  std::unique_ptr<relay::store::ProcessStore> store;
  std::size_t processes = 0;                    // in the database, when not done
  RewriteCount rewritten;                       // when not done
};
errors::Result<BackupDecision> DecideOnBackup(const DatabasePaths& paths);

}  // namespace orva::app::migrate
