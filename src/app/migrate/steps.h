// The database migration's outcomes and steps, and every line that reports
// them: the run logs a step as it carries it out, the check logs what the
// run would do, and both log a failure with the same ERROR line and return
// the same error.
#pragma once

#include <string_view>

#include "errors/errors.h"
#include "log/logger.h"

namespace orva::app::migrate {

// What a run does to the database directory.
enum class DatabaseAction {
  kAlreadyDone,   // the backup marks the migration as done
  kResume,        // db.json still equals its backup: the interrupted store is completed
  kNoDatabase,    // no db.json: nothing to migrate
  kMigrate,       // backup, rewrite and store
  kMigrateAgain,  // db.json holds "-stimeout" again: a further backup, rewrite and store
};

// Whether the run changes a file of the database directory.
bool ChangesFiles(DatabaseAction action);

// The line that names the action: the run's first line (empty where the
// run's first line is that of its backup) and the check's one line.
struct ActionText {
  std::string_view run;
  std::string_view check;
};
ActionText TextOf(DatabaseAction action);

// The steps of a run that can fail. Each failure is logged at ERROR and
// returned wrapped in the step's context (the ERROR line with its first
// letter lowered: "creating backup file failed: <cause>"), the same
// whether the run meets it or the check foresees it.
enum class Step {
  kConfiguration,       // reading, upgrading and writing back the configuration
  kFFmpeg,              // finding and probing the configured FFmpeg
  kVersion,             // reading its version
  kUnsupportedVersion,  // a major version other than 4 and 5
  kBackup,              // backing up db.json
  kLoad,                // reading and decoding db.json
  kStore,               // writing the migrated db.json
};

struct StepText {
  std::string_view failed;      // the ERROR line: "Creating backup file failed"
  bool names_database = false;  // the ERROR line names db.json in "database"
};
// One case per step; a step without its text does not build (-Wswitch).
StepText TextOf(Step step);

struct StepFailure {
  Step step = Step::kBackup;
  errors::Error error;
};

// Logs `failure` as its step says (with `database` where the step names
// it) and gives the error to return.
errors::Error Reported(const log::LoggerPtr& logger, const StepFailure& failure,
                       std::string_view database);

// The lines of the steps as the run carries them out.
inline constexpr std::string_view kBackupCreated = "Backup created";
inline constexpr std::string_view kMigrating = "Migrating processes ...";
inline constexpr std::string_view kMigrated = "Migrating processes done";
inline constexpr std::string_view kCompleted = "Completed";
inline constexpr std::string_view kBackupRemoved = "Backup removed";
inline constexpr std::string_view kRemovingFailed = "Removing backup file failed";
inline constexpr std::string_view kStillRunning = "Still running";

}  // namespace orva::app::migrate
