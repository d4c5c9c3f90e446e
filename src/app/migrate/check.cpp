#include "app/migrate/check.h"

#include <vector>

#include "app/migrate/dotenv.h"
#include "app/migrate/forecast_database.h"
#include "app/migrate/keep_owner.h"
#include "app/migrate/log_failure.h"
#include "app/migrate/run.h"
#include "app/migrate/write_check.h"
#include "config/store/store.h"
#include "config/store/lock_lines.h"
#include "io/lock/lock.h"

namespace orva::app::migrate {
namespace {

using config::store::FileAction;

// Times and generated names make the configuration's text a few bytes
// longer or shorter from one opening to the next.
constexpr std::uintmax_t kConfigSlack = 64;

void LogConfigForecast(const log::LoggerPtr& logger, const std::string& path,
                       const config::store::Forecast& forecast) {
  switch (forecast.file) {
    case FileAction::kNone:
      logger->Info()->Log("No configuration file, the defaults would be used");
      return;
    case FileAction::kCreate:
      logger->Info()->WithField("file", path)->Log(
          "Configuration file would be created with the defaults");
      return;
    case FileAction::kUpgrade:
      logger->Info()
          ->WithFields({{"file", path}, {"layout", forecast.layout}})
          ->Log("Configuration file would be upgraded and written back");
      logger->Info()
          ->WithFields({{"file", forecast.kept}, {"layout", forecast.layout}})
          ->Log(forecast.kept_exists ? "Old configuration kept before, would not be replaced"
                                     : "Old configuration would be kept");
      return;
    case FileAction::kRewrite:
      logger->Info()
          ->WithFields({{"file", path},
                        {"content", forecast.content_changes ? "changed"
                                                             : "unchanged apart from created_at"}})
          ->Log("Configuration file would be written back in layout 3");
      return;
  }
}

// What the write back of the configuration would lose without a word.
void LogUnknownKeys(const log::LoggerPtr& logger, const std::string& path,
                    const config::store::Forecast& forecast) {
  for (const std::string& key : forecast.unknown_keys) {
    logger->Warn()
        ->WithFields({{"file", path}, {"key", key}})
        ->Log("Unknown key would be dropped from the configuration file");
  }
}

void LogIgnoredDotEnv(const log::LoggerPtr& logger, const Origins& origins) {
  if (auto why = DotEnvIgnoredBecause(kDotEnvFile, origins.self)) {
    logger->Warn()
        ->WithFields({{"file", kDotEnvFile}, {"reason", *why}})
        ->Log("Environment file is ignored");
  }
}

// The registry's warnings on applying the environment: older variable
// names in use. The run applies the environment to a copy of its own.
void LogDeprecatedNames(const log::LoggerPtr& logger, const config::store::Store& store) {
  auto cfg = store.Get();
  if (!cfg) return;  // the run's own copy fails the same way, and says so
  (*cfg)->Merge();
  (*cfg)->Messages([&](config::vars::Level level, std::string_view message,
                       const config::vars::Variable& v) {
    if (level != config::vars::Level::kWarn) return;
    logger->Warn()->WithFields({{"variable", v.Name}, {"env", v.EnvName}})->Log(message);
  });
}

bool ConfigChanges(const config::store::Forecast& forecast) {
  switch (forecast.file) {
    case FileAction::kNone:
      return false;
    case FileAction::kRewrite:
      return forecast.content_changes;
    case FileAction::kCreate:
    case FileAction::kUpgrade:
      return true;
  }
  return true;
}

void AddDatabaseWrites(std::vector<PlannedWrite>& writes, const DatabaseForecast& db) {
  if (!db.Changes()) return;
  if (!db.backup.empty()) {
    writes.push_back({db.backup, PlannedWrite::How::kCopy, db.database_bytes});
  }
  writes.push_back({db.database, PlannedWrite::How::kReplace, db.stored_bytes});
}

// Logs each write the run could not make; fails when there is one.
errors::Status ReportWrites(const log::LoggerPtr& logger,
                            const std::vector<PlannedWrite>& writes) {
  const std::vector<WriteProblem> problems = CheckWrites(writes);
  for (const WriteProblem& p : problems) {
    logger->Error()->WithError(p.error)->WithField("file", p.file)->Log("Cannot write file");
  }
  if (problems.empty()) return {};
  return errors::Fail(problems.front().error.Wrap("cannot write " + problems.front().file));
}

}  // namespace

errors::Result<CheckOutcome> doCheck(const log::LoggerPtr& logger, const std::string& config_path,
                                     const Origins& origins) {
  LogIgnoredDotEnv(logger, origins);
  // A run would wait for the other one and then find other files.
  ORVA_TRY(config::store::EnsureUnlocked(config_path, logger));
  if (auto kept = CheckOwnerKept(config_path); !kept) {
    return errors::Fail(LogFailure(logger, kLoadingConfigurationFailed, kept.error()));
  }
  const ConfigAccess access = ORVA_TRY(DecideConfiguration(logger, origins, config_path));
  auto forecast = config::store::ForecastJSON(config_path);
  if (!forecast) {
    return errors::Fail(LogFailure(logger, kLoadingConfigurationFailed, forecast.error()));
  }
  LogConfigForecast(logger, config_path, *forecast);
  LogUnknownKeys(logger, config_path, *forecast);
  LogDeprecatedNames(logger, *forecast->store);

  CheckOutcome outcome{ConfigChanges(*forecast)};
  std::vector<PlannedWrite> writes;
  if (forecast->file != FileAction::kNone) {
    writes.push_back({config_path, PlannedWrite::How::kReplace,
                      forecast->text_size + kConfigSlack});
  }

  // The run writes the configuration before anything below; its problems
  // are reported whatever follows.
  auto prepared = Prepare(logger, *forecast->store, origins, access);
  if (!prepared) {
    (void)ReportWrites(logger, writes);
    return errors::Fail(prepared.error());
  }
  switch (prepared->major) {
    case 4:
      logger->Info()
          ->WithField("version", prepared->version)
          ->Log("Nothing would be done for FFmpeg 4");
      break;
    case 5: {
      ORVA_TRY(DecideDatabaseFor(logger, origins, access, *prepared));
      ORVA_TRY(io::lock::EnsureFree(prepared->config->data.DB.Dir, config::store::LockLines(logger)));
      auto db = ForecastDatabase(logger, prepared->config->data.DB.Dir);
      if (!db) {
        (void)ReportWrites(logger, writes);
        return errors::Fail(db.error());
      }
      AddDatabaseWrites(writes, *db);
      outcome.changes = outcome.changes || db->Changes();
      break;
    }
    default:
      (void)ReportWrites(logger, writes);
      return errors::Fail(UnsupportedVersion(logger, prepared->major).error());
  }
  ORVA_TRY(ReportWrites(logger, writes));
  logger->Info()->Log("Check passed");
  return outcome;
}

}  // namespace orva::app::migrate
