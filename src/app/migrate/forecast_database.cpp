#include "app/migrate/forecast_database.h"

#include "app/migrate/migration_plan.h"
#include "encoding/json/json.h"
#include "encoding/json/stream.h"
#include "io/file/file.h"
#include "relay/store/leave_to_exit.h"

namespace orva::app::migrate {
namespace {

// What the backup copy would fail with before it writes anything: the
// database cannot be found or opened as a data file, as the copy opens it.
errors::Status CopySourceOpens(const FirstBackup& first) {
  auto place = first.dir.Find(kDatabaseName);
  if (!place) return errors::Fail(place.error().Wrap("failed to open source file"));
  if (auto file = io::file::OpenData(*place); !file) {
    return errors::Fail(file.error().Wrap("failed to open source file"));
  }
  return {};
}

// The length of the database as the store would write it, encoded the same
// way but counted instead of kept.
errors::Result<std::uintmax_t> StoredBytes(const relay::store::StoreData& data) {
  std::uintmax_t bytes = 0;
  ORVA_TRY(encoding::json::StreamTo(
      [&bytes](std::string_view text) -> errors::Status {
        bytes += text.size();
        return {};
      },
      data));
  return bytes;
}

// The ids as one comma-separated text, which the line quotes like any
// other text, so that a logfmt parser reads it as one value.
std::string IdsText(const std::vector<std::string>& ids) {
  std::string text;
  for (const std::string& id : ids) {
    if (!text.empty()) text += ',';
    text += id;
  }
  return text;
}

// The fields of the check's line for a rewrite.
log::LoggerPtr WithCounts(const log::LoggerPtr& logger, const DatabaseForecast& f) {
  std::string ids = IdsText(f.ids);
  return logger->WithFields({{"processes", f.processes},
                             {"processes_changed", f.processes_changed},
                             {"options_changed", f.options_changed},
                             {"ids", std::move(ids)}});
}

}  // namespace

bool DatabaseForecast::Changes() const { return ChangesFiles(action); }

errors::Result<DatabaseForecast> ForecastDatabase(const log::LoggerPtr& logger,
                                                  const std::string& dir) {
  PlanHooks hooks;
  hooks.beside = [](const FirstBackup& first) { return CopySourceOpens(first); };
  auto planned = PlanMigration(dir, hooks);
  const DatabasePaths paths = PathsIn(dir);
  if (!planned) return errors::Fail(Reported(logger, planned.error(), paths.database));
  MigrationPlan& plan = *planned;
  DatabaseForecast forecast;
  forecast.action = plan.action;
  const std::string_view says = TextOf(plan.action).check;
  switch (plan.action) {
    case DatabaseAction::kAlreadyDone:
      logger->Info()->WithField("backup", paths.backup)->Log(says);
      return forecast;
    case DatabaseAction::kNoDatabase:
      logger->Info()->WithField("database", paths.database)->Log(says);
      return forecast;
    case DatabaseAction::kResume:
    case DatabaseAction::kMigrate:
    case DatabaseAction::kMigrateAgain:
      break;
  }
  // The rewrite is made, in memory only, to count what the store would
  // write; a database that cannot be encoded fails the run's store.
  RewriteRTSPTimeouts(*plan.data);
  auto stored = StoredBytes(*plan.data);
  if (!stored) {
    return errors::Fail(Reported(logger, {Step::kStore, stored.error()}, paths.database));
  }
  // The check ends with this forecast, and the database read with it.
  relay::store::LeaveToExit(std::move(*plan.data));
  forecast.database = paths.database;
  forecast.backup = plan.backup;
  forecast.database_bytes = plan.database_bytes;
  forecast.stored_bytes = *stored;
  forecast.processes = plan.processes;
  forecast.processes_changed = plan.rewrite.processes;
  forecast.options_changed = plan.rewrite.options;
  forecast.ids = plan.rewrite.first_ids;
  auto line = WithCounts(logger, forecast)->Info();
  switch (plan.action) {
    case DatabaseAction::kResume:
      line = line->WithField("backup", paths.backup);
      break;
    case DatabaseAction::kMigrate:
      line = line->WithFields({{"database", paths.database}, {"backup", plan.backup}});
      break;
    default:
      line = line->WithFields({{"database", paths.database},
                               {"backup", plan.backup},
                               {"migrated_backup", paths.backup}});
      break;
  }
  line->Log(says);
  return forecast;
}

}  // namespace orva::app::migrate
