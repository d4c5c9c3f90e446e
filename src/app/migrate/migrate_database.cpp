#include "app/migrate/migrate_database.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <system_error>
#include <thread>

#include "app/migrate/heartbeat.h"
#include "app/migrate/keep_owner.h"
#include "app/migrate/migration_plan.h"
#include "io/file/file.h"
#include "io/lock/lock.h"
#include "relay/store/leave_to_exit.h"
#include "relay/store/store.h"
#include "text/duration.h"

namespace orva::app::migrate {
namespace {

using Clock = std::chrono::steady_clock;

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
        ->Log("Still running");
  });
}

// The counts on "Migrating processes done".
log::LoggerPtr WithCounts(const log::LoggerPtr& logger, const relay::store::StoreData& data,
                          const RewriteCount& rewritten, Clock::time_point start) {
  return logger->WithFields({{"processes", data.Process ? data.Process->size() : 0},
                             {"processes_changed", rewritten.processes},
                             {"duration", Since(start)}});
}

// The rewrite that deciding on an existing backup has made already.
void LogRewritten(const log::LoggerPtr& logger, const BackupDecision& decision) {
  logger->Info()->Log("Migrating processes ...");
  WithCounts(logger, *decision.data, decision.rewritten, Clock::now())
      ->Info()
      ->Log("Migrating processes done");
}

// Stores `data`, reporting a store that runs long.
errors::Status StoreReported(const log::LoggerPtr& logger, const MigrateOptions& options,
                             relay::store::ProcessStore& store,
                             const relay::store::StoreData& data) {
  const Heartbeat beating = Beating(logger, options, "store");
  Started(options, "store");
  return store.Store(data);
}

// After a failed run: the backup would claim the migration was done, so it
// goes when the database still equals it.
void RemoveBackup(const log::LoggerPtr& logger, const std::string& backup) {
  if (::unlink(backup.c_str()) != 0 && errno != ENOENT) {
    logger->Error()
        ->WithError(errors::SystemError("remove", backup, errno))
        ->WithField("backup", backup)
        ->Log("Removing backup file failed");
    return;
  }
  // Make the removal itself durable, or a crash could bring the marker back.
  // The backup is gone either way; a directory that cannot be synced has
  // nothing more to offer.
  (void)io::file::SyncDir(io::file::Dir(backup));
  logger->Info()->WithField("backup", backup)->Log("Backup removed");
}

// Completes a run that was killed between the backup and the store.
errors::Status ResumeMigration(const log::LoggerPtr& logger, const MigrateOptions& options,
                               const DatabasePaths& paths, const BackupDecision& decision,
                               Clock::time_point start) {
  if (auto kept = CheckOwnerKept(paths.database); !kept) {
    logger->Error()->WithError(kept.error())->Log("Storing database failed");
    return errors::Fail(errors::Wrap("storing database failed", kept.error()));
  }
  logger->Info()->WithField("backup", paths.backup)->Log("Resuming interrupted migration");
  LogRewritten(logger, decision);
  // The backup stays whatever happens: it holds the database from before,
  // and while db.json equals it every later run resumes again.
  const errors::Status stored = StoreReported(logger, options, *decision.store, *decision.data);
  if (!stored) {
    logger->Error()->WithError(stored.error())->Log("Storing database failed");
    return errors::Fail(errors::Wrap("storing database failed", stored.error()));
  }
  logger->Info()->WithField("duration", Since(start))->Log("Completed");
  return {};
}

// The database was migrated once, but holds "-stimeout" again (the backup
// was put back, or FFmpeg 4 wrote it since). db_ff4.json stays as it is;
// the current database is backed up under a further name that never
// replaces a file, then stored migrated.
errors::Status MigrateAgain(const log::LoggerPtr& logger, const MigrateOptions& options,
                            const std::string& dir, const DatabasePaths& paths,
                            const BackupDecision& decision, Clock::time_point start) {
  if (auto kept = CheckOwnerKept(paths.database); !kept) {
    logger->Error()->WithError(kept.error())->Log("Creating backup file failed");
    return errors::Fail(errors::Wrap("creating backup file failed", kept.error()));
  }
  const std::string backup = FurtherBackupPath(dir, std::chrono::system_clock::now());
  std::atomic<std::uint64_t> bytes_copied{0};
  const Clock::time_point copy_start = Clock::now();
  errors::Status copied;
  {
    const Heartbeat beating = Beating(logger, options, "backup");
    Started(options, "backup");
    copied = io::file::CopyDurable(paths.database, backup, &bytes_copied);
  }
  if (!copied) {
    logger->Error()->WithError(copied.error())->Log("Creating backup file failed");
    // Only a copy whose final step failed leaves a file behind, and it is
    // this run's; one that found the name taken touched nothing.
    if (!copied.error().Is(EEXIST) && io::file::SameContent(paths.database, backup)) {
      ::unlink(backup.c_str());
    }
    return errors::Fail(errors::Wrap("creating backup file failed", copied.error()));
  }
  logger->Info()
      ->WithFields({{"backup", backup},
                    {"size", bytes_copied.load()},
                    {"duration", Since(copy_start)}})
      ->Log("Backup created");
  LogRewritten(logger, decision);
  const errors::Status stored = StoreReported(logger, options, *decision.store, *decision.data);
  if (!stored) {
    logger->Error()->WithError(stored.error())->Log("Storing database failed");
    // As long as db.json is unchanged the next run makes its own copy; a
    // kept one would pile up on every failing start (a full disk).
    if (io::file::SameContent(paths.database, backup)) RemoveBackup(logger, backup);
    return errors::Fail(errors::Wrap("storing database failed", stored.error()));
  }
  logger->Info()->WithField("duration", Since(start))->Log("Completed");
  return {};
}

// A server that has not run yet has no database: there is nothing to
// migrate, and no backup may claim otherwise.
errors::Status NothingToMigrate(const log::LoggerPtr& logger, const std::string& database) {
  logger->Info()->WithField("database", database)->Log("No database to migrate");
  return {};
}

}  // namespace

errors::Status MigrateDatabase(const log::LoggerPtr& logger, const std::string& dir) {
  return MigrateDatabase(logger, dir, MigrateOptions{});
}

errors::Status MigrateDatabase(const log::LoggerPtr& logger, const std::string& dir,
                               const MigrateOptions& options) {
  const Clock::time_point start = Clock::now();
  const DatabasePaths paths = PathsIn(dir);
  const std::string& backup = paths.backup;
  const std::string& database = paths.database;

  // From the look for the backup to the stored database this run is the
  // only one in the directory: another run could otherwise find no backup,
  // let a first run finish, and then back up the migrated database.
  // A directory that cannot be opened (missing, not a directory) shows
  // again in the steps below, which report it or find nothing to migrate.
  // A wait past the timeout has been logged and changes nothing.
  const auto lock = io::lock::LockDir(dir, {options.lock_timeout, logger, nullptr});
  if (!lock && lock.error().Is(ETIMEDOUT)) {
    return errors::Fail(lock.error().Wrap("locking database directory failed"));
  }

  auto survey = SurveyDatabase(paths);
  if (!survey) {
    logger->Error()->WithError(survey.error())->Log("Creating backup file failed");
    return errors::Fail(errors::Wrap("creating backup file failed", survey.error()));
  }
  if (survey->found == Found::kBackup) {
    std::optional<errors::Result<BackupDecision>> decided;
    {
      const Heartbeat beating = Beating(logger, options, "load");
      Started(options, "load");
      decided.emplace(DecideOnBackup(paths));
    }
    auto& decision = *decided;
    if (!decision) {
      logger->Error()
          ->WithError(decision.error())
          ->WithField("database", database)
          ->Log("Loading database failed");
      return errors::Fail(errors::Wrap("loading database failed", decision.error()));
    }
    if (decision->action == AfterBackup::kDone) {
      logger->Info()->WithField("backup", backup)->Log("Migration already done");
      return {};
    }
    const errors::Status done = decision->action == AfterBackup::kResume
                                    ? ResumeMigration(logger, options, paths, *decision, start)
                                    : MigrateAgain(logger, options, dir, paths, *decision, start);
    // The run ends here, and the database it read with it.
    relay::store::LeaveToExit(std::move(*decision->data));
    return done;
  }
  if (survey->found == Found::kNoDatabase) return NothingToMigrate(logger, database);
  // The backup takes the owner of db.json, as does the stored database.
  if (auto kept = CheckOwnerKept(database); !kept) {
    logger->Error()->WithError(kept.error())->Log("Creating backup file failed");
    return errors::Fail(errors::Wrap("creating backup file failed", kept.error()));
  }
  const bool backup_absent = survey->backup_absent;

  // Reading the database changes nothing, so it goes on here while another
  // thread copies and syncs the backup, which is mostly waiting for the
  // disk; what is read is used only once the backup is there. (The records
  // are allocated on this thread, where they are also freed.) Without a
  // second thread the copy comes first.
  std::optional<errors::Status> copied;
  // What the heartbeat reports: the bytes copied of the database's size,
  // and which of the two steps are still running.
  std::atomic<std::uint64_t> bytes_copied{0};
  std::atomic<bool> copying{true}, loading{false};
  struct stat st_db {};
  const std::uint64_t size =
      ::stat(database.c_str(), &st_db) == 0 ? static_cast<std::uint64_t>(st_db.st_size) : 0;
  Clock::duration copy_time{};
  const auto copy = [&] {
    Started(options, "backup");
    const Clock::time_point copy_start = Clock::now();
    copied.emplace(io::file::CopyDurable(database, backup, &bytes_copied));
    copy_time = Clock::now() - copy_start;
    copying = false;
  };
  auto store = relay::store::NewJSONStore(database, "", nullptr);
  std::optional<errors::Result<relay::store::StoreData>> loaded;
  {
    Heartbeat beating(options.heartbeat, [&](Clock::duration elapsed) {
      auto entry = logger->Info()->WithField("elapsed", text::Duration(elapsed));
      if (copying) {
        entry = entry->WithFields({{"step", loading ? "backup, load" : "backup"},
                                   {"copied", bytes_copied.load()},
                                   {"size", size}});
      } else {
        entry = entry->WithField("step", "load");
      }
      entry->Log("Still running");
    });
    std::thread copier;
    try {
      copier = std::thread(copy);
    } catch (const std::system_error&) {
    }
    if (!copier.joinable()) copy();
    if (copier.joinable() || *copied) {
      loading = true;
      Started(options, "load");
      loaded.emplace(store->Load());
      loading = false;
    }
    if (copier.joinable()) copier.join();
  }

  // A backup that is complete or absent, never half written: a partial one
  // would mark the migration as done and hold a damaged copy.
  if (!*copied) {
    logger->Error()->WithError(copied->error())->Log("Creating backup file failed");
    // The copy may have failed after its rename (syncing the directory);
    // whatever is there now is ours and must not act as the marker. A
    // backup that appeared meanwhile (another run, where the directory
    // cannot be locked) made the copy fail with EEXIST: it is the other
    // run's and holds the original.
    if (backup_absent && !copied->error().Is(EEXIST)) ::unlink(backup.c_str());
    return errors::Fail(errors::Wrap("creating backup file failed", copied->error()));
  }
  logger->Info()
      ->WithFields({{"backup", backup},
                    {"size", bytes_copied.load()},
                    {"duration", text::Duration(copy_time)}})
      ->Log("Backup created");

  // The copy succeeded, so the database was read, at the same time or now.
  if (!loaded) loaded.emplace(store->Load());
  auto& data = *loaded;
  if (!data) {
    logger->Error()
        ->WithError(data.error())
        ->WithField("database", database)
        ->Log("Loading database failed");
    if (io::file::SameContent(database, backup)) RemoveBackup(logger, backup);
    return errors::Fail(errors::Wrap("loading database failed", data.error()));
  }

  logger->Info()->Log("Migrating processes ...");
  const Clock::time_point rewrite_start = Clock::now();
  const RewriteCount rewritten = RewriteRTSPTimeouts(*data);
  WithCounts(logger, *data, rewritten, rewrite_start)->Info()->Log("Migrating processes done");

  const errors::Status stored = StoreReported(logger, options, *store, *data);
  if (!stored) {
    // The store replaces the file by renaming a complete temporary, so the
    // database is normally untouched; only a copying fallback that broke
    // off leaves it changed, and then the backup is the good copy.
    if (io::file::SameContent(database, backup)) {
      logger->Error()->WithError(stored.error())->Log("Storing database failed");
      RemoveBackup(logger, backup);
    } else {
      logger->Error()
          ->WithError(stored.error())
          ->WithField("backup", backup)
          ->Log("Storing database failed");
    }
    return errors::Fail(errors::Wrap("storing database failed", stored.error()));
  }

  logger->Info()->WithField("duration", Since(start))->Log("Completed");
  relay::store::LeaveToExit(std::move(*data));
  return {};
}

}  // namespace orva::app::migrate
