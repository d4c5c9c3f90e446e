/*
 * Tells which database actions write files, and turns a failed step into one ERROR line and the
 * error to return.
 */
#include "app/migrate/steps.h"

#include "app/migrate/log_failure.h"

namespace orva::app::migrate {

bool ChangesFiles(DatabaseAction action) {
  // kResume counts as a change, since it completes the interrupted store.
  return action != DatabaseAction::kAlreadyDone && action != DatabaseAction::kNoDatabase;
}

errors::Error Reported(const log::LoggerPtr& logger, const StepFailure& failure,
                       std::string_view database) {
  const StepText text = TextOf(failure.step);
  return LogFailed(text.names_database ? logger->WithField("database", database) : logger,
                   text.failed, failure.error);
}

}  // namespace orva::app::migrate
