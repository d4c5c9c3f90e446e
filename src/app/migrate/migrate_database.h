// The one-time rewrite of the process database for FFmpeg 5: RTSP inputs
// get "-timeout" where FFmpeg 4 took "-stimeout".
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "app/migrate/heartbeat.h"
#include "app/migrate/migration_plan.h"
#include "app/migrate/writes.h"
#include "errors/errors.h"
#include "io/lock/lock.h"
#include "log/logger.h"

namespace orva::app::migrate {

// Migrates <dir>/db.json. The backup <dir>/db_ff4.json, copied first,
// holds the old database and marks the migration as done: when it exists
// and db.json differs from it, nothing happens unless db.json still has
// RTSP inputs with "-stimeout" (the backup was put back, or FFmpeg 4 wrote
// the database since). Then db_ff4.json stays as it is, db.json is backed
// up to db_ff4-<UTC time>.json (never replacing a file) and migrated. A
// run that fails after making the backup removes it again as long as
// db.json is still unchanged, so that the next run retries. A run that was killed between the backup
// and the store leaves db.json equal to the backup; the next run finds that
// and completes the migration instead of calling it done. Without db.json
// (or without `dir`) there is nothing to migrate: no backup, success.
// `dir` is resolved once (DatabaseDir, migration_plan.h): the lock, the
// backup, the load, the store and any removal all happen in the directory
// found then, also when its path names another one meanwhile.
// The run holds an exclusive lock on `dir` from its look for the backup
// until the database is stored, so a second run waits and then finds the
// migration done; where the file system has no locks it goes on without.
// A wait longer than the options' `lock_timeout` (zero: no limit) fails,
// with nothing changed, as io::lock::LockDir says.
// Progress and failures are logged through `logger`: "Backup created" with
// the backup's size and the copy's duration, "Migrating processes done"
// with the number of processes, of those changed and the duration,
// "Completed" with the duration of the whole migration; while the backup
// copy, the load or the store runs long, "Still running" every heartbeat
// interval with the step, the time elapsed and, for the copy, the bytes
// copied of the size.
errors::Status MigrateDatabase(const log::LoggerPtr& logger, const std::string& dir);

struct MigrateOptions {
  std::chrono::nanoseconds lock_timeout = io::lock::kDefaultTimeout;
  // The first report on a long step comes after this, and then one each.
  std::chrono::milliseconds heartbeat = kHeartbeatInterval;
  // For tests: called on a step's own thread as the step begins ("backup",
  // "load", "store"); a test can stall the step there.
  std::function<void(std::string_view step)> step_started;
  // For tests: the clock that names a further backup; the system's when
  // empty.
  std::function<std::chrono::system_clock::time_point()> now;
};
errors::Status MigrateDatabase(const log::LoggerPtr& logger, const std::string& dir,
                               const MigrateOptions& options);

// The database step, for the run and the check alike: the plan, then the
// further backup, the rewrite and the store, each write handed to
// `writes`, and a backup this flow made removed again after a failure
// while db.json still equals it. Failures are logged at ERROR with the
// step's line (steps.h) and returned wrapped in its context; the other
// lines are the side's own. The run holds the directory's lock around it.
errors::Status CarryDatabase(const log::LoggerPtr& logger, const DatabaseDir& dir,
                             DatabaseWrites& writes);

}  // namespace orva::app::migrate
