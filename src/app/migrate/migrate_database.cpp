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

// The run's side of the database step: each write made through io/file
// and the store, and each step said as it is taken.
class RealDatabaseWrites final : public DatabaseWrites {
 public:
  RealDatabaseWrites(log::LoggerPtr logger, const MigrateOptions& options, Clock::time_point start)
      : logger_(std::move(logger)), options_(options), start_(start) {}

  std::string_view Says(const ActionText& text) const override { return text.run; }

  // While the first backup is copied beside the load, or the load runs
  // long, the heartbeat says how far each got.
  std::expected<MigrationPlan, StepFailure> Plan(const DatabaseDir& dir,
                                                 PlanHooks hooks) override {
    std::atomic<bool> loading{false};
    hooks.now = options_.now;
    hooks.loading = [&](bool now) {
      loading = now;
      if (now) Started(options_, "load");
    };
    const auto beside = std::move(hooks.beside);
    hooks.beside = [&](const FirstBackup& first) -> errors::Status {
      size_ = first.size;
      return beside(first);
    };
    const Heartbeat beating(options_.heartbeat, [&](Clock::duration elapsed) {
      auto entry = logger_->Info()->WithField("elapsed", text::Duration(elapsed));
      if (copy_.running) {
        entry = entry->WithFields({{"step", loading ? "backup, load" : "backup"},
                                   {"copied", copy_.copied.load()},
                                   {"size", size_.load()}});
      } else {
        entry = entry->WithField("step", "load");
      }
      entry->Log(kStillRunning);
    });
    planning_ = true;
    auto planned = PlanMigration(dir, hooks);
    planning_ = false;
    return planned;
  }

  errors::Status Copy(const DatabaseDir& dir, std::string_view from, std::string_view to,
                      std::uint64_t) override {
    errors::Status st;
    if (planning_) {
      st = copy_.Run(options_, dir, from, to);
    } else {
      const Heartbeat beating = Beating(logger_, options_, "backup");
      st = copy_.Run(options_, dir, from, to);
    }
    // The copy may have failed after its rename (syncing the directory);
    // whatever is there now is ours and must not act as a backup. A name
    // taken (another run's file, where the directory cannot be locked)
    // made the copy fail with EEXIST before it touched anything.
    if (!st && !st.error().Is(EEXIST)) copy_.Undo(dir, to);
    return st;
  }

  bool Made() const override { return copy_.made; }
  void Created(const std::string& backup) override { copy_.LogCreated(logger_, backup); }

  void Resuming(const MigrationPlan& plan) override {
    logger_->Info()->WithField("backup", plan.paths.backup)->Log(TextOf(plan.action).run);
  }

  void Rewriting() override { logger_->Info()->Log(kMigrating); }
  void Rewritten(const MigrationPlan& plan, const RewriteCount& count,
                 Clock::duration took) override {
    logger_
        ->WithFields({{"processes", plan.processes},
                      {"processes_changed", count.processes},
                      {"duration", text::Duration(took)}})
        ->Info()
        ->Log(kMigrated);
  }

  errors::Status Replace(MigrationPlan& plan) override {
    const Heartbeat beating = Beating(logger_, options_, "store");
    Started(options_, "store");
    os::interrupt::SetStage(stage::kStoring);
    ORVA_TRY(plan.store->Store(*plan.data));
    os::interrupt::SetStage(stage::kStored);
    return {};
  }

  void Remove(const DatabaseDir& dir, const std::string& backup) override {
    RemoveBackup(logger_, dir, copy_, backup);
  }

  void Done(const MigrationPlan&) override {
    logger_->Info()->WithField("duration", Since(start_))->Log(kCompleted);
  }

 private:
  log::LoggerPtr logger_;
  const MigrateOptions& options_;
  Clock::time_point start_;
  struct Copy copy_;
  std::atomic<std::uint64_t> size_{0};
  bool planning_ = false;
};

// A failed store: the backup this flow made goes while db.json still
// equals it, so that the next run makes its own (a kept one would pile up
// on every failing start). The store replaces the file by renaming a
// complete temporary, so the database is normally untouched; only a
// copying fallback that broke off leaves it changed, and then a first
// backup is the good copy, which the line names.
errors::Error StoreFailed(const log::LoggerPtr& logger, const DatabaseDir& dir,
                          const MigrationPlan& plan, DatabaseWrites& writes,
                          const errors::Error& cause) {
  const StepFailure failure{Step::kStore, cause};
  // A resumed store keeps the backup whatever happens: it holds the
  // database from before, and while db.json equals it every later run
  // resumes again.
  if (plan.action == DatabaseAction::kResume || !writes.Made()) {
    return Reported(logger, failure, plan.paths.database);
  }
  if (dir.SameContent(kDatabaseName, io::file::Base(plan.backup))) {
    const errors::Error err = Reported(logger, failure, plan.paths.database);
    writes.Remove(dir, plan.backup);
    return err;
  }
  if (plan.action == DatabaseAction::kMigrate) {
    return Reported(logger->WithField("backup", plan.backup), failure, plan.paths.database);
  }
  return Reported(logger, failure, plan.paths.database);
}

// The further backup: a name taken since the plan chose it (another run
// within the same second) gives way to the next one.
errors::Status BackUpAgain(const log::LoggerPtr& logger, const DatabaseDir& dir,
                           MigrationPlan& plan, DatabaseWrites& writes) {
  std::string name = io::file::Base(plan.backup);
  for (int tries = 0;; ++tries) {
    const errors::Status copied = writes.Copy(dir, kDatabaseName, name, plan.database_bytes);
    if (copied) break;
    if (!copied.error().Is(EEXIST) || tries == kFurtherNames) {
      return errors::Fail(Reported(logger, {Step::kBackup, copied.error()}, plan.paths.database));
    }
    name = NextFurtherBackupName(name);
    plan.backup = dir.path() + "/" + name;
  }
  writes.Created(plan.backup);
  return {};
}

// Rewrites and stores the planned database.
errors::Status RewriteAndStore(const log::LoggerPtr& logger, const DatabaseDir& dir,
                               MigrationPlan& plan, DatabaseWrites& writes) {
  writes.Rewriting();
  const Clock::time_point rewrite_start = Clock::now();
  const RewriteCount rewritten = RewriteRTSPTimeouts(*plan.data);
  writes.Rewritten(plan, rewritten, Clock::now() - rewrite_start);
  if (auto stored = writes.Replace(plan); !stored) {
    return errors::Fail(StoreFailed(logger, dir, plan, writes, stored.error()));
  }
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
  RealDatabaseWrites writes(logger, options, start);
  return CarryDatabase(logger, db_dir, writes);
}

errors::Status CarryDatabase(const log::LoggerPtr& logger, const DatabaseDir& dir,
                             DatabaseWrites& writes) {
  PlanHooks hooks;
  hooks.beside = [&](const FirstBackup& first) {
    return writes.Copy(first.dir, kDatabaseName, kBackupName, first.size);
  };
  auto planned = writes.Plan(dir, std::move(hooks));
  if (!planned) {
    const DatabasePaths paths = PathsIn(dir.path());
    // A first backup made beside a load that failed.
    if (writes.Made()) writes.Created(paths.backup);
    const errors::Error err = Reported(logger, planned.error(), paths.database);
    if (writes.Made() && dir.SameContent(kDatabaseName, kBackupName)) {
      writes.Remove(dir, paths.backup);
    }
    return errors::Fail(err);
  }
  MigrationPlan& plan = *planned;
  const std::string_view says = writes.Says(TextOf(plan.action));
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
      writes.Resuming(plan);
      break;
    case DatabaseAction::kMigrate:
      writes.Created(plan.backup);
      break;
    case DatabaseAction::kMigrateAgain:
      break;
  }
  errors::Status done;
  if (plan.action == DatabaseAction::kMigrateAgain) done = BackUpAgain(logger, dir, plan, writes);
  if (done) done = RewriteAndStore(logger, dir, plan, writes);
  if (done) writes.Done(plan);
  // The flow ends here, and the database it read with it.
  relay::store::LeaveToExit(std::move(*plan.data));
  return done;
}

}  // namespace orva::app::migrate
