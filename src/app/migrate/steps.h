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
constexpr ActionText TextOf(DatabaseAction action);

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
  // A step with a line of its own once it is taken: the run's and the
  // check's (DatabaseWrites::Says picks one). Empty for the steps whose
  // lines carry their own fields (kBackupCreated and the like below).
  ActionText says{};
};
// One case per step; a step without its text does not build (-Wswitch).
constexpr StepText TextOf(Step step);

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

// The tables: a new step is its enumerator above, its case here and its
// code in the flow (migrate_database.cpp).

constexpr ActionText TextOf(DatabaseAction action) {
  switch (action) {
    case DatabaseAction::kAlreadyDone:
      return {"Migration already done", "Migration already done"};
    case DatabaseAction::kResume:
      return {"Resuming interrupted migration", "Interrupted migration would be resumed"};
    case DatabaseAction::kNoDatabase:
      return {"No database to migrate", "No database to migrate"};
    case DatabaseAction::kMigrate:
      return {"", "Database would be migrated"};
    case DatabaseAction::kMigrateAgain:
      return {"", "Database would be migrated again"};
  }
  return {};
}

constexpr StepText TextOf(Step step) {
  switch (step) {
    case Step::kConfiguration:
      return {"Loading configuration failed"};
    case Step::kFFmpeg:
      return {"Loading FFmpeg binary failed"};
    case Step::kVersion:
      return {"Parsing FFmpeg version failed"};
    case Step::kUnsupportedVersion:
      return {"Unsupported FFmpeg version found"};
    case Step::kBackup:
      return {"Creating backup file failed"};
    case Step::kLoad:
      return {"Loading database failed", true};
    case Step::kStore:
      return {"Storing database failed"};
  }
  return {};
}

}  // namespace orva::app::migrate
