// The database migration, planned by reading alone: what the run will do
// and what it read to decide. One flow (CarryDatabase) takes the plan's
// steps, making its writes for the run and recording them for the check,
// so that what the check says is what the run does.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/migrate/steps.h"
#include "errors/errors.h"
#include "io/file/place.h"
#include "relay/store/data.h"
#include "relay/store/store.h"

namespace orva::app::migrate {

struct DatabasePaths {
  std::string database;  // <dir>/db.json
  std::string backup;    // <dir>/db_ff4.json
};

DatabasePaths PathsIn(const std::string& dir);

inline constexpr std::string_view kDatabaseName = "db.json";
inline constexpr std::string_view kBackupName = "db_ff4.json";

// The database directory (db.dir), resolved once: the lock, the survey,
// the read, the copy, the comparison, the store and the removals all find
// their files relative to the directory held, never through its path
// again, so that a path swapped meanwhile (the directory renamed and
// another put in its place) leaves the run in the one it started in.
class DatabaseDir {
 public:
  static DatabaseDir Resolve(const std::string& path);

  // As configured, for messages and the paths in log lines.
  const std::string& path() const { return path_; }
  // The directory held; null where it could not be resolved (missing, no
  // directory, refused), which each step then reports as a walk to its
  // file would.
  const io::file::Place* held() const { return held_ ? &*held_ : nullptr; }

  // The place of `name` in the directory (io::file::Place::In). Where the
  // directory could not be resolved, that failure, with its errno, named
  // for db.json.
  errors::Result<io::file::Place> Find(std::string_view name,
                                       io::file::LastLink last = io::file::LastLink::kFollow) const;
  // Whether the regular files `a` and `b` hold the same bytes
  // (io::file::SameContent); any failure is "no".
  bool SameContent(std::string_view a, std::string_view b) const;

 private:
  DatabaseDir(std::string path, errors::Result<io::file::Place> held);
  std::string path_;
  std::optional<io::file::Place> held_;
  std::optional<errors::Error> failed_;
};

// The name of a further backup, made when a database that was migrated
// once holds "-stimeout" again: <dir>/db_ff4-<UTC time>.json, the time as
// 20261221T031500Z.
std::string FurtherBackupPath(const std::string& dir, std::chrono::system_clock::time_point now);
// The name a further backup takes when `name` is taken: two re-migrations
// within one second get db_ff4-<UTC time>.json, then
// db_ff4-<UTC time>-2.json, -3 and so on.
std::string NextFurtherBackupName(std::string_view name);

// How many changed processes a report names.
inline constexpr std::size_t kIdsNamed = 10;

// Replaces the option word "-stimeout" by "-timeout" in every input whose
// address starts with rtsp:// or rtsps://. Null processes and processes
// without a configuration are left alone. CountRTSPTimeouts counts the
// same without changing anything.
struct RewriteCount {
  std::size_t processes = 0;  // with at least one option replaced
  std::size_t options = 0;    // options replaced
  std::size_t inputs = 0;     // with at least one option replaced
  std::vector<std::string> first_ids;  // of the first kIdsNamed changed processes, in id order
};
RewriteCount RewriteRTSPTimeouts(relay::store::StoreData& data);
RewriteCount CountRTSPTimeouts(const relay::store::StoreData& data);
// The same count for another option word of RTSP inputs ("-timeout").
RewriteCount CountRTSPOption(const relay::store::StoreData& data, std::string_view option);

struct MigrationPlan {
  DatabaseAction action = DatabaseAction::kAlreadyDone;
  DatabasePaths paths;
  // The backup the run makes: paths.backup (kMigrate) or a further one
  // (kMigrateAgain); empty otherwise.
  std::string backup;
  // Where the run is to act (kResume, kMigrate, kMigrateAgain):
  std::uint64_t database_bytes = 0;  // db.json as read
  std::size_t processes = 0;         // in the database
  RewriteCount rewrite;              // what the rewrite will change
  // The database as loaded, not rewritten yet, and the store that loaded
  // it: storing through it replaces only the very file that was read.
  std::optional<relay::store::StoreData> data;
  std::unique_ptr<relay::store::ProcessStore> store;
};

// What a first migration's backup needs to know.
struct FirstBackup {
  const DatabaseDir& dir;
  const DatabasePaths& paths;
  // No name db_ff4.json at all, so that whatever a failed copy left under
  // it is the run's own.
  bool backup_absent = false;
  std::uint64_t size = 0;  // of db.json, as its status said before the copy
};

struct PlanHooks {
  // Called with true on the reading thread as db.json is about to be read,
  // and with false once it is loaded (or found not to need loading).
  std::function<void(bool)> loading;
  // A first migration only: the run's backup copy, or the check's look at
  // whether it can be made. Reading the database changes nothing, so it
  // runs beside the read and the load, as a task of the process's pool
  // (os/pool) where a worker can be started; otherwise first, and its failure then leaves the database
  // unread. Its failure is the plan's (a backup failure), ahead of any
  // failure of the load.
  std::function<errors::Status(const FirstBackup&)> beside;
  // The clock that names a further backup; the system's when empty.
  std::function<std::chrono::system_clock::time_point()> now;
};

// Plans the migration of <dir>/db.json, reading db.json once.
// - Neither db.json nor db_ff4.json: kNoDatabase.
// - No db_ff4.json: kMigrate. Fails as a backup would when db.json is not a
//   regular file or the run could not keep its owner (keep_owner.h).
// - db_ff4.json and db.json that still equals it byte for byte, where
//   storing the migrated database would change it: kResume, a run killed
//   between the backup and the store.
// - db_ff4.json and db.json that differs from it but still has RTSP inputs
//   with "-stimeout": kMigrateAgain (the backup was put back, or a server
//   with FFmpeg 4 wrote the database since). The backup stays as it is;
//   the run backs up the current db.json under a further name first: the
//   first of FurtherBackupPath and its NextFurtherBackupName that no entry
//   of the directory holds now.
// - Otherwise kAlreadyDone, also where db.json does not exist beside the
//   backup. A db.json beside it that cannot be opened or read, or is not a
//   regular file, fails as a load would.
// A db_ff4.json that is not a regular file with one link, of db.json's owner
// where there is a db.json, fails as a backup would: it must not pass for a
// finished migration, nor for one to resume.
std::expected<MigrationPlan, StepFailure> PlanMigration(const DatabaseDir& dir,
                                                        const PlanHooks& hooks);
// The same for the directory `dir`, resolved first.
std::expected<MigrationPlan, StepFailure> PlanMigration(const std::string& dir,
                                                        const PlanHooks& hooks);

}  // namespace orva::app::migrate
