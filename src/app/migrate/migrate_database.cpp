#include "app/migrate/migrate_database.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>

#include "app/migrate/keep_owner.h"
#include "app/migrate/migration_plan.h"
#include "io/file/file.h"
#include "io/lock/lock.h"
#include "relay/store/store.h"

namespace orva::app::migrate {
namespace {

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
errors::Status ResumeMigration(const log::LoggerPtr& logger, const DatabasePaths& paths,
                               const relay::store::StoreData& data) {
  if (auto kept = CheckOwnerKept(paths.database); !kept) {
    logger->Error()->WithError(kept.error())->Log("Storing database failed");
    return errors::Fail(errors::Wrap("storing database failed", kept.error()));
  }
  logger->Info()->WithField("backup", paths.backup)->Log("Resuming interrupted migration");
  logger->Info()->Log("Migrating processes ...");
  logger->Info()->Log("Migrating processes done");
  // The backup stays whatever happens: it holds the database from before,
  // and while db.json equals it every later run resumes again.
  auto store = relay::store::NewJSONStore(paths.database, "", nullptr);
  if (auto stored = store->Store(data); !stored) {
    logger->Error()->WithError(stored.error())->Log("Storing database failed");
    return errors::Fail(errors::Wrap("storing database failed", stored.error()));
  }
  logger->Info()->Log("Completed");
  return {};
}

// The database was migrated once, but holds "-stimeout" again (the backup
// was put back, or FFmpeg 4 wrote it since). db_ff4.json stays as it is;
// the current database is backed up under a further name that never
// replaces a file, then stored migrated.
errors::Status MigrateAgain(const log::LoggerPtr& logger, const std::string& dir,
                            const DatabasePaths& paths, const relay::store::StoreData& data) {
  if (auto kept = CheckOwnerKept(paths.database); !kept) {
    logger->Error()->WithError(kept.error())->Log("Creating backup file failed");
    return errors::Fail(errors::Wrap("creating backup file failed", kept.error()));
  }
  const std::string backup = FurtherBackupPath(dir, std::chrono::system_clock::now());
  if (auto copied = io::file::CopyDurable(paths.database, backup); !copied) {
    logger->Error()->WithError(copied.error())->Log("Creating backup file failed");
    // Only a copy whose final step failed leaves a file behind, and it is
    // this run's; one that found the name taken touched nothing.
    if (!copied.error().Is(EEXIST) && io::file::SameContent(paths.database, backup)) {
      ::unlink(backup.c_str());
    }
    return errors::Fail(errors::Wrap("creating backup file failed", copied.error()));
  }
  logger->Info()->WithField("backup", backup)->Log("Backup created");
  logger->Info()->Log("Migrating processes ...");
  logger->Info()->Log("Migrating processes done");
  auto store = relay::store::NewJSONStore(paths.database, "", nullptr);
  if (auto stored = store->Store(data); !stored) {
    logger->Error()->WithError(stored.error())->Log("Storing database failed");
    // As long as db.json is unchanged the next run makes its own copy; a
    // kept one would pile up on every failing start (a full disk).
    if (io::file::SameContent(paths.database, backup)) RemoveBackup(logger, backup);
    return errors::Fail(errors::Wrap("storing database failed", stored.error()));
  }
  logger->Info()->Log("Completed");
  return {};
}

// A server that has not run yet has no database: there is nothing to
// migrate, and no backup may claim otherwise.
errors::Status NothingToMigrate(const log::LoggerPtr& logger, const std::string& database) {
  logger->Info()->WithField("database", database)->Log("No database to migrate");
  return {};
}

}  // namespace

errors::Status MigrateDatabase(const log::LoggerPtr& logger, const std::string& dir,
                               std::chrono::nanoseconds lock_timeout) {
  const DatabasePaths paths = PathsIn(dir);
  const std::string& backup = paths.backup;
  const std::string& database = paths.database;

  // From the look for the backup to the stored database this run is the
  // only one in the directory: another run could otherwise find no backup,
  // let a first run finish, and then back up the migrated database.
  // A directory that cannot be opened (missing, not a directory) shows
  // again in the steps below, which report it or find nothing to migrate.
  // A wait past the timeout has been logged and changes nothing.
  const auto lock = io::lock::LockDir(dir, {lock_timeout, logger, nullptr});
  if (!lock && lock.error().Is(ETIMEDOUT)) {
    return errors::Fail(lock.error().Wrap("locking database directory failed"));
  }

  auto survey = SurveyDatabase(paths);
  if (!survey) {
    logger->Error()->WithError(survey.error())->Log("Creating backup file failed");
    return errors::Fail(errors::Wrap("creating backup file failed", survey.error()));
  }
  if (survey->found == Found::kBackup) {
    auto decision = DecideOnBackup(paths);
    if (!decision) {
      logger->Error()->WithError(decision.error())->Log("Loading database failed");
      return errors::Fail(errors::Wrap("loading database failed", decision.error()));
    }
    switch (decision->action) {
      case AfterBackup::kResume:
        return ResumeMigration(logger, paths, *decision->data);
      case AfterBackup::kMigrateAgain:
        return MigrateAgain(logger, dir, paths, *decision->data);
      case AfterBackup::kDone:
        break;
    }
    logger->Info()->WithField("backup", backup)->Log("Migration already done");
    return {};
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
  std::thread copier;
  try {
    copier = std::thread([&copied, &database, &backup] {
      copied.emplace(io::file::CopyDurable(database, backup));
    });
  } catch (const std::system_error&) {
  }
  if (!copier.joinable()) copied.emplace(io::file::CopyDurable(database, backup));
  auto store = relay::store::NewJSONStore(database, "", nullptr);
  std::optional<errors::Result<relay::store::StoreData>> loaded;
  if (copier.joinable() || *copied) loaded.emplace(store->Load());
  if (copier.joinable()) copier.join();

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
  logger->Info()->WithField("backup", backup)->Log("Backup created");

  // The copy succeeded, so the database was read, at the same time or now.
  if (!loaded) loaded.emplace(store->Load());
  auto& data = *loaded;
  if (!data) {
    logger->Error()->WithError(data.error())->Log("Loading database failed");
    if (io::file::SameContent(database, backup)) RemoveBackup(logger, backup);
    return errors::Fail(errors::Wrap("loading database failed", data.error()));
  }

  logger->Info()->Log("Migrating processes ...");
  RewriteRTSPTimeouts(*data);
  logger->Info()->Log("Migrating processes done");

  if (auto stored = store->Store(*data); !stored) {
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

  logger->Info()->Log("Completed");
  return {};
}

}  // namespace orva::app::migrate
