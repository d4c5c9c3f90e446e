/*
 * Holds the wording for the migration's actions and steps in two tables and looks it up by enum
 * value. Reported joins a failed step's wording with its error and passes both to LogFailure,
 * whose error it returns.
 */
#include "app/migrate/steps.h"

#include <array>
#include <cstddef>

#include "app/migrate/log_failure.h"

namespace orva::app::migrate {
namespace {

// In the order of DatabaseAction.
constexpr std::array<ActionText, 5> kActions{{
    {"Migration already done", "Migration already done"},
    {"Resuming interrupted migration", "Interrupted migration would be resumed"},
    {"No database to migrate", "No database to migrate"},
    {"", "Database would be migrated"},
    {"", "Database would be migrated again"},
}};

// In the order of Step.
constexpr std::array<StepText, 3> kSteps{{
    {"Creating backup file failed", "creating backup file failed", false},
    {"Loading database failed", "loading database failed", true},
    {"Storing database failed", "storing database failed", false},
}};

}  // namespace

// kResume counts as a change, because completing the interrupted store writes to the directory.
bool ChangesFiles(DatabaseAction action) {
  return action != DatabaseAction::kAlreadyDone && action != DatabaseAction::kNoDatabase;
}

const ActionText& TextOf(DatabaseAction action) {
  // The enumerator's value is the index, so kResume (1) gets the second row; reordering the enum
  // means reordering the table.
  return kActions[static_cast<std::size_t>(action)];
}

const StepText& TextOf(Step step) { return kSteps[static_cast<std::size_t>(step)]; }

errors::Error Reported(const log::LoggerPtr& logger, const StepFailure& failure,
                       std::string_view database) {
  const StepText& text = TextOf(failure.step);
  // Only the kLoad row asks for the "database" field; the other steps log without it.
  return LogFailure(text.names_database ? logger->WithField("database", database) : logger,
                    text.failed, failure.error, text.context);
}

}  // namespace orva::app::migrate
