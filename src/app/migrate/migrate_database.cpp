#include "app/migrate/migrate_database.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "app/migrate/heartbeat.h"
#include "app/migrate/log_failure.h"
#include "app/migrate/migration_plan.h"
#include "app/migrate/stop_line.h"
#include "config/store/lock_lines.h"
#include "io/file/file.h"
#include "io/lock/lock.h"
#include "os/interrupt/interrupt.h"
#include "relay/store/leave_to_exit.h"
#include "text/duration.h"

namespace orva::app::migrate {
namespace {

using Clock = std::chrono::steady_clock;

// How many further backup names a run tries past the planned one before it
// reports the name as taken.
constexpr int kFurtherNames = 100;

std::string Since(Clock::time_point start) { return text::Duration(Clock::now() - start); }

// The step the options' seam is told of, on the step's own thread.
void Started(const MigrateOptions& options, std::string_view step) {
  if (options.step_started) options.step_started(step);
}

// Reports `step` with the time it has taken while it runs long.
Heartbeat Beating(const log::LoggerPtr& logger, const MigrateOptions& options,
                  std::string_view step) {
  return Heartbeat(options.heartbeat, [logger, step](Clock::duration elapsed) {
    logger->Info()
        ->WithFields({{"step", step}, {"elapsed", text::Duration(elapsed)}})
        ->Log(kStillRunning);
  });
}

// A backup copy as it went: the bytes copied so far, how long it took, and
// the file it made.
struct Copy {
  std::atomic<std::uint64_t> copied{0};
  std::atomic<bool> running{false};
  Clock::duration took{};
  bool made = false;
  io::file::FileId made_id;

  errors::Status Run(const MigrateOptions& options, const DatabaseDir& dir, std::string_view from,
                     std::string_view to) {
    running = true;
    Started(options, "backup");
    const Clock::time_point start = Clock::now();
    const errors::Status st =
        dir.held() != nullptr
            ? io::file::CopyDurable(*dir.held(), from, to, &copied, &made_id)
            : errors::Status(errors::Fail(dir.Find(from).error().Wrap("failed to open source file")));
    took = Clock::now() - start;
    made = st.has_value();
    if (made) os::interrupt::SetStage(stage::kBackupMade);
    running = false;
    return st;
  }

  // Removes what this copy made under `name`, and only that.
  void Undo(const DatabaseDir& dir, std::string_view name) const {
    if (dir.held() != nullptr) (void)io::file::RemoveMade(*dir.held(), name, made_id);
  }

  void LogCreated(const log::LoggerPtr& logger, const std::string& backup) const {
    logger->Info()
        ->WithFields({{"backup", backup},
                      {"size", copied.load()},
                      {"duration", text::Duration(took)}})
        ->Log(kBackupCreated);
  }
};

// After a failed run: the backup would claim the migration was done, so it
// goes when the database still equals it, made durable (or a crash could
// bring the marker back). A file that another run put under its name
// meanwhile is not this run's to remove.
void RemoveBackup(const log::LoggerPtr& logger, const DatabaseDir& dir, const Copy& copy,
                  const std::string& backup) {
  auto removed = io::file::RemoveMade(*dir.held(), io::file::Base(backup), copy.made_id);
  if (!removed) {
    LogFailure(logger->WithField("backup", backup), kRemovingFailed, removed.error());
    return;
  }
  if (*removed == io::file::Removal::kReplaced) return;
  logger->Info()->WithField("backup", backup)->Log(kBackupRemoved);
  os::interrupt::SetStage(stage::kBackupRemoved);
}

// The lock on the directory held. A directory that cannot be held or
// opened shows again in the steps below, which report it or find nothing
// to migrate.
errors::Result<io::lock::Lock> LockHeld(const log::LoggerPtr& logger,
                                        const MigrateOptions& options, const DatabaseDir& dir) {
  if (dir.held() == nullptr) return io::lock::Lock();
  auto fd = io::file::OpenDir(*dir.held());
  if (!fd) return io::lock::Lock();
  return io::lock::LockOpenDir(std::move(*fd), dir.path(),
                               {options.lock_timeout, config::store::LockLines(logger), nullptr});
}

// Plans the migration; while the first backup is copied beside the load,
// or the load runs long, the heartbeat says how far each got.
std::expected<MigrationPlan, StepFailure> Plan(const log::LoggerPtr& logger,
                                               const MigrateOptions& options,
                                               const DatabaseDir& dir, Copy& copy) {
  std::atomic<bool> loading{false};
  std::atomic<std::uint64_t> size{0};
  PlanHooks hooks;
  hooks.now = options.now;
  hooks.loading = [&](bool now) {
    loading = now;
    if (now) Started(options, "load");
  };
  hooks.beside = [&](const FirstBackup& first) -> errors::Status {
    size = first.size;
    errors::Status st = copy.Run(options, first.dir, kDatabaseName, kBackupName);
    // The copy may have failed after its rename (syncing the directory);
    // whatever is there now is ours and must not act as the marker. A
    // backup that appeared meanwhile (another run, where the directory
    // cannot be locked) made the copy fail with EEXIST: it is the other
    // run's and holds the original.
    if (!st && first.backup_absent && !st.error().Is(EEXIST)) copy.Undo(first.dir, kBackupName);
    return st;
  };
  const Heartbeat beating(options.heartbeat, [&](Clock::duration elapsed) {
    auto entry = logger->Info()->WithField("elapsed", text::Duration(elapsed));
    if (copy.running) {
      entry = entry->WithFields({{"step", loading ? "backup, load" : "backup"},
                                 {"copied", copy.copied.load()},
                                 {"size", size.load()}});
    } else {
      entry = entry->WithField("step", "load");
    }
    entry->Log(kStillRunning);
  });
  return PlanMigration(dir, hooks);
}

// Copies the database to a further backup, which never replaces a file: a
// name taken since the plan chose it (another run within the same second)
// gives way to the next one.
errors::Status BackUpAgain(const log::LoggerPtr& logger, const MigrateOptions& options,
                           const DatabaseDir& dir, MigrationPlan& plan, Copy& copy) {
  std::string name = io::file::Base(plan.backup);
  errors::Status copied;
  {
    const Heartbeat beating = Beating(logger, options, "backup");
    for (int tries = 0;; ++tries) {
      copied = copy.Run(options, dir, kDatabaseName, name);
      if (copied || !copied.error().Is(EEXIST) || tries == kFurtherNames) break;
      name = NextFurtherBackupName(name);
      plan.backup = dir.path() + "/" + name;
    }
  }
  if (!copied) {
    const errors::Error err = Reported(logger, {Step::kBackup, copied.error()}, plan.paths.database);
    // Only a copy whose final step failed leaves a file behind, and it is
    // this run's; one that found the name taken touched nothing.
    if (!copied.error().Is(EEXIST) && dir.SameContent(kDatabaseName, name)) {
      copy.Undo(dir, name);
    }
    return errors::Fail(err);
  }
  copy.LogCreated(logger, plan.backup);
  return {};
}

// A failed store: the backup this run made goes while db.json still equals
// it, so that the next run makes its own (a kept one would pile up on
// every failing start). The store replaces the file by renaming a complete
// temporary, so the database is normally untouched; only a copying
// fallback that broke off leaves it changed, and then a first backup is
// the good copy, which the line names.
errors::Error StoreFailed(const log::LoggerPtr& logger, const DatabaseDir& dir,
                          const MigrationPlan& plan, const Copy& copy,
                          const errors::Error& cause) {
  const StepFailure failure{Step::kStore, cause};
  if (plan.action == DatabaseAction::kResume) {
    // The backup stays whatever happens: it holds the database from before,
    // and while db.json equals it every later run resumes again.
    return Reported(logger, failure, plan.paths.database);
  }
  if (dir.SameContent(kDatabaseName, io::file::Base(plan.backup))) {
    const errors::Error err = Reported(logger, failure, plan.paths.database);
    RemoveBackup(logger, dir, copy, plan.backup);
    return err;
  }
  if (plan.action == DatabaseAction::kMigrate) {
    return Reported(logger->WithField("backup", plan.backup), failure, plan.paths.database);
  }
  return Reported(logger, failure, plan.paths.database);
}

// Rewrites and stores the planned database.
errors::Status RewriteAndStore(const log::LoggerPtr& logger, const MigrateOptions& options,
                               const DatabaseDir& dir, MigrationPlan& plan, const Copy& copy) {
  logger->Info()->Log(kMigrating);
  const Clock::time_point rewrite_start = Clock::now();
  const RewriteCount rewritten = RewriteRTSPTimeouts(*plan.data);
  logger
      ->WithFields({{"processes", plan.processes},
                    {"processes_changed", rewritten.processes},
                    {"duration", Since(rewrite_start)}})
      ->Info()
      ->Log(kMigrated);
  errors::Status stored;
  {
    const Heartbeat beating = Beating(logger, options, "store");
    Started(options, "store");
    os::interrupt::SetStage(stage::kStoring);
    stored = plan.store->Store(*plan.data);
  }
  if (!stored) return errors::Fail(StoreFailed(logger, dir, plan, copy, stored.error()));
  os::interrupt::SetStage(stage::kStored);
  return {};
}

}  // namespace

errors::Status MigrateDatabase(const log::LoggerPtr& logger, const std::string& dir) {
  return MigrateDatabase(logger, dir, MigrateOptions{});
}

errors::Status MigrateDatabase(const log::LoggerPtr& logger, const std::string& dir,
                               const MigrateOptions& options) {
  const Clock::time_point start = Clock::now();

  // The directory is resolved once, and everything below happens in the
  // one found, whatever its path names meanwhile.
  const DatabaseDir db_dir = DatabaseDir::Resolve(dir);

  // From the look for the backup to the stored database this run is the
  // only one in the directory: another run could otherwise find no backup,
  // let a first run finish, and then back up the migrated database.
  // A wait past the timeout has been logged and changes nothing.
  const auto lock = LockHeld(logger, options, db_dir);
  if (!lock && lock.error().Is(ETIMEDOUT)) {
    return errors::Fail(lock.error().Wrap("locking database directory failed"));
  }

  Copy copy;
  auto planned = Plan(logger, options, db_dir, copy);
  if (!planned) {
    const DatabasePaths paths = PathsIn(dir);
    // A first backup made beside a load that failed.
    if (copy.made) copy.LogCreated(logger, paths.backup);
    const errors::Error err = Reported(logger, planned.error(), paths.database);
    if (copy.made && db_dir.SameContent(kDatabaseName, kBackupName)) {
      RemoveBackup(logger, db_dir, copy, paths.backup);
    }
    return errors::Fail(err);
  }
  MigrationPlan& plan = *planned;
  const std::string_view says = TextOf(plan.action).run;
  switch (plan.action) {
    case DatabaseAction::kAlreadyDone:
      logger->Info()->WithField("backup", plan.paths.backup)->Log(says);
      return {};
    case DatabaseAction::kNoDatabase:
      // A server that has not run yet has no database: there is nothing to
      // migrate, and no backup may claim otherwise.
      logger->Info()->WithField("database", plan.paths.database)->Log(says);
      return {};
    case DatabaseAction::kResume:
      logger->Info()->WithField("backup", plan.paths.backup)->Log(says);
      break;
    case DatabaseAction::kMigrate:
      copy.LogCreated(logger, plan.backup);
      break;
    case DatabaseAction::kMigrateAgain:
      break;
  }
  errors::Status done;
  if (plan.action == DatabaseAction::kMigrateAgain) {
    done = BackUpAgain(logger, options, db_dir, plan, copy);
  }
  if (done) done = RewriteAndStore(logger, options, db_dir, plan, copy);
  // The run ends here, and the database it read with it.
  relay::store::LeaveToExit(std::move(*plan.data));
  ORVA_TRY(done);
  logger->Info()->WithField("duration", Since(start))->Log(kCompleted);
  return {};
}

}  // namespace orva::app::migrate
