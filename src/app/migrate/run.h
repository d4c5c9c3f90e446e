// The program's entry and its one migration run.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/migrate/access.h"
#include "app/migrate/options.h"
#include "app/migrate/writes.h"
#include "config/store/store.h"
#include "errors/errors.h"
#include "io/lock/lock.h"
#include "log/console.h"
#include "log/logger.h"

namespace orva::app::migrate {

// What the run decides on: its validated copy of the configuration and the
// probed FFmpeg version.
struct Prepared {
  config::ConfigPtr config;
  std::string version;  // as the probe read it
  std::uint64_t major = 0;
  std::string binary;  // the FFmpeg executable as found
  // A root run's: who controls the configuration's settings, and who
  // controls the FFmpeg setting (root alone for the process's own).
  os::user::Controllers settings;
  os::user::Controllers binary_controllers;
};

// The steps that a run and a check share: takes a copy of the
// configuration, applies the environment, validates it and probes the
// configured FFmpeg, which runs as the controllers of its setting allow
// (`origins`, and `access` for a setting of the configuration file).
// Failures are logged through `logger`.
errors::Result<Prepared> Prepare(const log::LoggerPtr& logger, const config::store::Store& store,
                                 const Origins& origins, const ConfigAccess& access);

// The failure for an FFmpeg major version other than 4 and 5, logged.
errors::Status UnsupportedVersion(const log::LoggerPtr& logger, std::uint64_t major);

// Takes a copy of the configuration, applies the environment, validates it,
// probes the configured FFmpeg and, for FFmpeg 5, migrates the process
// database. Every failure has been logged through `logger` when it returns.
// Without a logger nothing is written.
// A wait for another run's lock on the database directory longer than
// `lock_timeout` (zero: no limit) fails.
errors::Status doMigration(log::LoggerPtr logger, const config::store::Store& store,
                           std::chrono::nanoseconds lock_timeout = io::lock::kDefaultTimeout);

// For FFmpeg 5, decides whether the database directory of the prepared
// configuration may be used for those who control it (access.h); logs a
// refusal. Nothing to decide for other versions.
errors::Status DecideDatabaseFor(const log::LoggerPtr& logger, const Origins& origins,
                                 const ConfigAccess& access, const Prepared& prepared);
// The same decision whatever the version.
errors::Status DecideDatabaseDir(const log::LoggerPtr& logger, const Origins& origins,
                                 const ConfigAccess& access, const Prepared& prepared);

// The origins of a run without a .env: the process's identity alone.
Origins CurrentOrigins();

// The one flow of a run and of a check: decides who may read and write
// the configuration, reads it, prepares it and probes FFmpeg (Prepare),
// decides on the database, and hands each write to `writes`: the
// configuration's write back, then for FFmpeg 5 the database. Everything
// is decided before the first write. Every failure has been logged when it
// returns.
errors::Status Carry(const log::LoggerPtr& logger, const std::string& config_path,
                     const Origins& origins, Writes& writes);

// Logs to `stream` at INFO, opens the configuration named by
// ORVA_CONFIGFILE and runs the migration, or the check (check.h), as
// `options` say. Returns the exit status. A check asked for JSON writes
// its document to `out` (nothing: standard output).
int Entry(std::shared_ptr<log::Stream> stream, const Options& options,
          const Origins& origins = CurrentOrigins(), std::shared_ptr<log::Stream> out = nullptr);

// What a verbose run adds once FFmpeg is probed (--verbose): INFO "Using
// FFmpeg" with its `binary` and `version`, and the line on whose settings
// are in play, which otherwise only a root run acting for other users
// logs ("Acting for the users who control the settings").
void LogProbed(const log::LoggerPtr& logger, const Origins& origins, const Prepared& prepared);

// The logger of a run and a check: component "Migration", the fields
// "from" and "to", INFO and above to `stream`; every entry also to `also`
// when one is given.
log::LoggerPtr NewRunLogger(std::shared_ptr<log::Stream> stream,
                            std::shared_ptr<log::Writer> also = nullptr);

}  // namespace orva::app::migrate
