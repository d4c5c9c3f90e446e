#include "app/migrate/steps.h"

#include "app/migrate/log_failure.h"

namespace orva::app::migrate {

bool ChangesFiles(DatabaseAction action) {
  return action != DatabaseAction::kAlreadyDone && action != DatabaseAction::kNoDatabase;
}

ActionText TextOf(DatabaseAction action) {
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

StepText TextOf(Step step) {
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

errors::Error Reported(const log::LoggerPtr& logger, const StepFailure& failure,
                       std::string_view database) {
  const StepText text = TextOf(failure.step);
  return LogFailed(text.names_database ? logger->WithField("database", database) : logger,
                   text.failed, failure.error);
}

}  // namespace orva::app::migrate
