/*
 * Turns what is known about the configuration file, the .env and the environment into log lines.
 * The first two functions word a store forecast in the tense the caller picks, and the other two
 * look at the .env and at the variable names in use. All of them write to the logger without
 * checking it, so it must not be null.
 */
#include "app/migrate/said_lines.h"

#include <cstdlib>

#include "app/migrate/dotenv.h"

namespace orva::app::migrate {

using config::store::FileAction;

void LogCreatedOrUpgraded(const log::LoggerPtr& logger, const std::string& file,
                          const config::store::Forecast& forecast, Tense tense) {
  const bool would = tense == Tense::kWould;
  switch (forecast.file) {
    case FileAction::kCreate:
      logger->Info()->WithField("file", file)->Log(
          would ? "Configuration file would be created with the defaults"
                : "Configuration file created with the defaults");
      return;
    case FileAction::kUpgrade:
      // The number is always in the `layout` field, but only the past tense repeats it in the
      // text: layout 2 gives "upgraded from layout 2".
      logger->Info()
          ->WithFields({{"file", file}, {"layout", forecast.layout}})
          ->Log(would ? "Configuration file would be upgraded and written back"
                      : "Configuration file upgraded from layout " +
                            std::to_string(forecast.layout));
      return;
    // A plain rewrite is as silent here as no action at all.
    case FileAction::kNone:
    case FileAction::kRewrite:
      return;
  }
}

void LogUnknownKeys(const log::LoggerPtr& logger, const std::string& path,
                    const config::store::Forecast& forecast, Tense tense) {
  for (const std::string& key : forecast.unknown_keys) {
    logger->Warn()
        ->WithFields({{"file", path}, {"key", key}})
        ->Log(tense == Tense::kWould ? "Unknown key would be dropped from the configuration file"
                                     : "Unknown key dropped from the configuration file");
  }
}

void LogIgnoredDotEnv(const log::LoggerPtr& logger, const Origins& origins) {
  // An empty result means there is no reason to report, so nothing is logged.
  if (auto why = DotEnvIgnoredBecause(kDotEnvFile, origins.self)) {
    logger->Warn()
        ->WithFields({{"file", kDotEnvFile}, {"reason", *why}})
        ->Log("Environment file is ignored");
  }
}

namespace {

// The older name of `variable` that the registry took its value from: the
// first of its names after the current one that is set, as the registry
// looks them up.
std::string OldNameInUse(const config::Config& cfg, const std::string& variable) {
  const std::vector<std::string> names = cfg.vars.EnvNames(variable);
  // Index 0 is the current name and is skipped. With names {A, B, C} and only C set, the result is
  // C; a name set to an empty value counts as set.
  for (std::size_t i = 1; i < names.size(); ++i) {
    if (std::getenv(names[i].c_str()) != nullptr) return names[i];
  }
  return "";
}

}  // namespace

// Merge has to come before Messages, since applying the environment is what records the deprecated
// names.
void LogDeprecatedNames(const log::LoggerPtr& logger, const config::store::Store& store) {
  auto cfg = store.Get();
  if (!cfg) return;  // the run's own copy fails the same way, and says so
  (*cfg)->Merge();
  (*cfg)->Messages([&](config::vars::Level level, std::string_view message,
                       const config::vars::Variable& v) {
    // Messages of other levels are passed over here.
    if (level != config::vars::Level::kWarn) return;
    logger->Warn()
        ->WithFields({{"variable", v.Name},
                      {"env", v.EnvName},
                      {"deprecated", OldNameInUse(**cfg, v.Name)}})
        ->Log(message);
  });
}

}  // namespace orva::app::migrate
