#include "app/migrate/forecast_database.h"

#include <chrono>

#include "app/migrate/keep_owner.h"
#include "app/migrate/migration_plan.h"
#include "encoding/json/json.h"
#include "encoding/json/stream.h"
#include "io/file/file.h"
#include "relay/store/leave_to_exit.h"
#include "relay/store/store.h"

namespace orva::app::migrate {
namespace {

// What the backup copy would fail with before it writes anything: the
// database cannot be found or opened as a data file, as the copy opens it.
// Gives the size of the copy.
errors::Result<std::uintmax_t> CopySourceOpens(const std::string& database) {
  auto place = io::file::Place::Resolve(database);
  if (!place) return errors::Fail(place.error().Wrap("failed to open source file"));
  auto file = io::file::OpenData(*place);
  if (!file) {
    return errors::Fail(file.error().Wrap("failed to open source file"));
  }
  return static_cast<std::uintmax_t>(file->st.st_size);
}

errors::Error Logged(const log::LoggerPtr& logger, std::string_view message,
                     const errors::Error& err, std::string_view context) {
  logger->Error()->WithError(err)->Log(message);
  return errors::Wrap(context, err);
}

// The length of the database as the store would write it, encoded the same
// way but counted instead of kept.
errors::Result<std::uintmax_t> StoredBytes(const relay::store::StoreData& data) {
  std::uintmax_t bytes = 0;
  auto st = encoding::json::StreamTo(
      [&bytes](std::string_view text) -> errors::Status {
        bytes += text.size();
        return {};
      },
      data);
  if (!st) return errors::Fail(st.error());
  return bytes;
}

// A load failure names the database, as the run's does.
errors::Error LoadFailed(const log::LoggerPtr& logger, const std::string& database,
                         const errors::Error& err) {
  return Logged(logger->WithField("database", database), "Loading database failed", err,
                "loading database failed");
}

log::LoggerPtr WithCounts(const log::LoggerPtr& logger, const DatabaseForecast& f) {
  log::Value::List ids(f.ids.begin(), f.ids.end());
  return logger->WithFields({{"processes", f.processes},
                             {"processes_changed", f.processes_changed},
                             {"options_changed", f.options_changed},
                             {"ids", std::move(ids)}});
}

// Fills in what the run would write for the database loaded and rewritten.
errors::Status Planned(DatabaseForecast& forecast, const relay::store::StoreData& data,
                       std::size_t processes, const RewriteCount& rewritten) {
  forecast.processes = processes;
  forecast.processes_changed = rewritten.processes;
  forecast.options_changed = rewritten.options;
  forecast.ids = rewritten.first_ids;
  auto stored = StoredBytes(data);
  if (!stored) return errors::Fail(stored.error());
  forecast.stored_bytes = *stored;
  return {};
}

}  // namespace

bool DatabaseForecast::Changes() const {
  return action != DatabaseAction::kAlreadyDone && action != DatabaseAction::kNoDatabase;
}

errors::Result<DatabaseForecast> ForecastDatabase(const log::LoggerPtr& logger,
                                                  const std::string& dir) {
  const DatabasePaths paths = PathsIn(dir);
  auto survey = SurveyDatabase(paths);
  if (!survey) {
    return errors::Fail(Logged(logger, "Creating backup file failed", survey.error(),
                               "creating backup file failed"));
  }
  DatabaseForecast forecast;
  forecast.database = paths.database;
  // A database that cannot be encoded fails the run's store.
  auto plan = [&](const relay::store::StoreData& data, std::size_t processes,
                  const RewriteCount& rewritten) -> errors::Status {
    if (auto st = Planned(forecast, data, processes, rewritten); !st) {
      return errors::Fail(
          Logged(logger, "Storing database failed", st.error(), "storing database failed"));
    }
    return {};
  };
  switch (survey->found) {
    case Found::kBackup: {
      auto decision = DecideOnBackup(paths);
      if (!decision) {
        return errors::Fail(LoadFailed(logger, paths.database, decision.error()));
      }
      if (decision->action == AfterBackup::kDone) {
        logger->Info()->WithField("backup", paths.backup)->Log("Migration already done");
        return forecast;
      }
      if (auto kept = CheckOwnerKept(paths.database); !kept) {
        const bool resume = decision->action == AfterBackup::kResume;
        return errors::Fail(Logged(logger,
                                   resume ? "Storing database failed" : "Creating backup file failed",
                                   kept.error(),
                                   resume ? "storing database failed" : "creating backup file failed"));
      }
      if (auto st = plan(*decision->data, decision->processes, decision->rewritten); !st) {
        return errors::Fail(st.error());
      }
      // The check ends with this forecast, and the database read with it.
      relay::store::LeaveToExit(std::move(*decision->data));
      if (decision->action == AfterBackup::kResume) {
        forecast.action = DatabaseAction::kResume;
        WithCounts(logger, forecast)
            ->Info()
            ->WithField("backup", paths.backup)
            ->Log("Interrupted migration would be resumed");
        return forecast;
      }
      auto size = CopySourceOpens(paths.database);
      if (!size) {
        return errors::Fail(Logged(logger, "Creating backup file failed", size.error(),
                                   "creating backup file failed"));
      }
      forecast.action = DatabaseAction::kMigrateAgain;
      forecast.database_bytes = *size;
      forecast.backup = FurtherBackupPath(dir, std::chrono::system_clock::now());
      WithCounts(logger, forecast)
          ->Info()
          ->WithFields({{"database", paths.database},
                        {"backup", forecast.backup},
                        {"migrated_backup", paths.backup}})
          ->Log("Database would be migrated again");
      return forecast;
    }
    case Found::kNoDatabase:
      logger->Info()->WithField("database", paths.database)->Log("No database to migrate");
      forecast.action = DatabaseAction::kNoDatabase;
      forecast.database.clear();
      return forecast;
    case Found::kDatabase:
      break;
  }
  if (auto kept = CheckOwnerKept(paths.database); !kept) {
    return errors::Fail(Logged(logger, "Creating backup file failed", kept.error(),
                               "creating backup file failed"));
  }
  auto size = CopySourceOpens(paths.database);
  if (!size) {
    return errors::Fail(Logged(logger, "Creating backup file failed", size.error(),
                               "creating backup file failed"));
  }
  auto data = relay::store::NewJSONStore(paths.database, "", nullptr)->Load();
  if (!data) {
    return errors::Fail(LoadFailed(logger, paths.database, data.error()));
  }
  const std::size_t processes = data->Process ? data->Process->size() : 0;
  const RewriteCount rewritten = RewriteRTSPTimeouts(*data);
  if (auto st = plan(*data, processes, rewritten); !st) return errors::Fail(st.error());
  relay::store::LeaveToExit(std::move(*data));
  forecast.action = DatabaseAction::kMigrate;
  forecast.database_bytes = *size;
  forecast.backup = paths.backup;
  WithCounts(logger, forecast)
      ->Info()
      ->WithFields({{"database", paths.database}, {"backup", paths.backup}})
      ->Log("Database would be migrated");
  return forecast;
}

}  // namespace orva::app::migrate
