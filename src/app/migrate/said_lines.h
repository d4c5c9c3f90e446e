// The lines that the check says about what a run would do and that a
// verbose run says about what it did: one definition each, in the check's
// "would" or the run's past tense, so that the two never drift apart.
#pragma once

#include <string>

#include "app/migrate/access.h"
#include "config/store/store.h"
#include "log/logger.h"

namespace orva::app::migrate {

enum class Tense { kWould, kDone };

// INFO for a configuration file created with the defaults (the `file` as
// given) or upgraded from an older layout; nothing for other actions.
// Created: "Configuration file would be created with the defaults" /
// "Configuration file created with the defaults". Upgraded: "Configuration
// file would be upgraded and written back" / "Configuration file upgraded
// from layout N", with `layout` as a field in both.
void LogCreatedOrUpgraded(const log::LoggerPtr& logger, const std::string& file,
                          const config::store::Forecast& forecast, Tense tense);

// WARN for each key of the file that its layout does not know, which the
// write back leaves out: "Unknown key would be dropped from the
// configuration file" / "Unknown key dropped from the configuration file".
void LogUnknownKeys(const log::LoggerPtr& logger, const std::string& path,
                    const config::store::Forecast& forecast, Tense tense);

// WARN "Environment file is ignored" with the reason, for a .env that the
// start-up did not load (dotenv.h).
void LogIgnoredDotEnv(const log::LoggerPtr& logger, const Origins& origins);

// The registry's WARN for each older variable name in use ("deprecated
// name, please use NEW"), with the setting, the new name in `env` and the
// old one in `deprecated`. The environment is applied to a copy of
// `store`'s configuration.
void LogDeprecatedNames(const log::LoggerPtr& logger, const config::store::Store& store);

}  // namespace orva::app::migrate
