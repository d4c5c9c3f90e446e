#include "app/migrate/check.h"

#include "app/migrate/forecast_database.h"
#include "app/migrate/keep_owner.h"
#include "app/migrate/run.h"
#include "config/store/store.h"
#include "io/lock/lock.h"

namespace orva::app::migrate {
namespace {

void LogConfigForecast(const log::LoggerPtr& logger, const std::string& path,
                       const config::store::Forecast& forecast) {
  using config::store::FileAction;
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

}  // namespace

errors::Status doCheck(const log::LoggerPtr& logger, const std::string& config_path) {
  // A run would wait for the other one and then find other files.
  if (auto free = config::store::EnsureUnlocked(config_path, logger); !free) return free;
  if (auto kept = CheckOwnerKept(config_path); !kept) {
    logger->Error()->WithError(kept.error())->Log("Loading configuration failed");
    return errors::Fail(kept.error());
  }
  auto forecast = config::store::ForecastJSON(config_path);
  if (!forecast) {
    logger->Error()->WithError(forecast.error())->Log("Loading configuration failed");
    return errors::Fail(forecast.error());
  }
  LogConfigForecast(logger, config_path, *forecast);

  auto prepared = Prepare(logger, *forecast->store);
  if (!prepared) return errors::Fail(prepared.error());
  switch (prepared->major) {
    case 4:
      logger->Info()
          ->WithField("version", prepared->version)
          ->Log("Nothing would be done for FFmpeg 4");
      break;
    case 5:
      if (auto free = io::lock::EnsureFree(prepared->config->data.DB.Dir, logger); !free) {
        return free;
      }
      if (auto db = ForecastDatabase(logger, prepared->config->data.DB.Dir); !db) {
        return errors::Fail(db.error());
      }
      break;
    default:
      return UnsupportedVersion(logger, prepared->major);
  }
  logger->Info()->Log("Check passed");
  return {};
}

}  // namespace orva::app::migrate
