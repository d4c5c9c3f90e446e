#include "app/migrate/forecast_database.h"

#include <fcntl.h>

#include <cerrno>

#include "app/migrate/migration_plan.h"
#include "io/file/fd.h"
#include "relay/store/store.h"

namespace orva::app::migrate {
namespace {

// What the backup copy would fail with before it writes anything: the
// database cannot be opened (SurveyDatabase has refused what is not a file).
errors::Status CopySourceOpens(const std::string& database) {
  const io::file::Fd fd(::open(database.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    return errors::Fail(
        errors::SystemError("open", database, errno).Wrap("failed to open source file"));
  }
  return {};
}

errors::Error Logged(const log::LoggerPtr& logger, std::string_view message,
                     const errors::Error& err, std::string_view context) {
  logger->Error()->WithError(err)->Log(message);
  return errors::Wrap(context, err);
}

// A load failure names the database, as the run's does.
errors::Error LoadFailed(const log::LoggerPtr& logger, const std::string& database,
                         const errors::Error& err) {
  return Logged(logger->WithField("database", database), "Loading database failed", err,
                "loading database failed");
}

log::LoggerPtr WithCounts(const log::LoggerPtr& logger, const DatabaseForecast& f) {
  return logger->WithFields({{"processes", f.processes},
                             {"processes_changed", f.processes_changed},
                             {"options_changed", f.options_changed}});
}

}  // namespace

errors::Result<DatabaseForecast> ForecastDatabase(const log::LoggerPtr& logger,
                                                  const std::string& dir) {
  const DatabasePaths paths = PathsIn(dir);
  auto survey = SurveyDatabase(paths);
  if (!survey) {
    return errors::Fail(Logged(logger, "Creating backup file failed", survey.error(),
                               "creating backup file failed"));
  }
  DatabaseForecast forecast;
  switch (survey->found) {
    case Found::kBackup: {
      auto decision = DecideOnBackup(paths);
      if (!decision) {
        return errors::Fail(LoadFailed(logger, paths.database, decision.error()));
      }
      if (decision->done) {
        logger->Info()->WithField("backup", paths.backup)->Log("Migration already done");
        return forecast;
      }
      forecast = {DatabaseAction::kResume, decision->processes, decision->rewritten.processes,
                  decision->rewritten.options};
      WithCounts(logger, forecast)
          ->Info()
          ->WithField("backup", paths.backup)
          ->Log("Interrupted migration would be resumed");
      return forecast;
    }
    case Found::kNoDatabase:
      logger->Info()->WithField("database", paths.database)->Log("No database to migrate");
      return DatabaseForecast{DatabaseAction::kNoDatabase};
    case Found::kDatabase:
      break;
  }
  if (auto opens = CopySourceOpens(paths.database); !opens) {
    return errors::Fail(Logged(logger, "Creating backup file failed", opens.error(),
                               "creating backup file failed"));
  }
  auto data = relay::store::NewJSONStore(paths.database, "", nullptr)->Load();
  if (!data) {
    return errors::Fail(LoadFailed(logger, paths.database, data.error()));
  }
  const std::size_t processes = data->Process ? data->Process->size() : 0;
  const RewriteCount rewritten = RewriteRTSPTimeouts(*data);
  forecast = {DatabaseAction::kMigrate, processes, rewritten.processes, rewritten.options};
  WithCounts(logger, forecast)
      ->Info()
      ->WithFields({{"database", paths.database}, {"backup", paths.backup}})
      ->Log("Database would be migrated");
  return forecast;
}

}  // namespace orva::app::migrate
