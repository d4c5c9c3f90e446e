#include "app/migrate/migrate_database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <re2/re2.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "app/migrate/dir_lock.h"
#include "encoding/json/json.h"
#include "io/file/file.h"
#include "relay/store/store.h"

namespace orva::app::migrate {
namespace {

// Whether the two files hold the same bytes. Any error counts as "no", so
// that a backup is only ever removed when the database is known to be
// intact.
bool SameContent(const std::string& a, const std::string& b) {
  const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
  if (fa < 0) return false;
  const int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
  if (fb < 0) {
    ::close(fa);
    return false;
  }
  bool same = false;
  struct stat sa {}, sb {};
  if (::fstat(fa, &sa) == 0 && ::fstat(fb, &sb) == 0 && sa.st_size == sb.st_size) {
    static constexpr std::size_t kChunk = 1 << 16;
    std::string ba(kChunk, '\0'), bb(kChunk, '\0');
    for (;;) {
      const ssize_t na = ::read(fa, ba.data(), kChunk);
      if (na < 0) break;
      // Fill the same amount from b; short reads are possible on any file.
      ssize_t nb = 0;
      while (nb < na) {
        const ssize_t n = ::read(fb, bb.data() + nb, static_cast<std::size_t>(na - nb));
        if (n <= 0) break;
        nb += n;
      }
      if (nb != na || std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(na)) != 0) break;
      if (na == 0) {
        same = true;
        break;
      }
    }
  }
  ::close(fa);
  ::close(fb);
  return same;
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
  if (const int fd = ::open(io::file::Dir(backup).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  logger->Info()->WithField("backup", backup)->Log("Backup removed");
}

errors::Status ResumeMigration(const log::LoggerPtr& logger, const std::string& database,
                               const std::string& backup) {
  auto store = relay::store::NewJSONStore(database, "", nullptr);
  auto data = store->Load();
  if (!data) {
    logger->Error()->WithError(data.error())->Log("Loading database failed");
    return errors::Fail(errors::Wrap("loading database failed", data.error()));
  }
  const std::size_t replaced = RewriteRTSPTimeouts(*data);
  if (replaced == 0) {
    // Done before if storing it gives the very bytes that are there now.
    auto text = encoding::json::Encode(*data);
    auto current = io::file::ReadAll(database);
    if (text && current && *text == *current) {
      logger->Info()->WithField("backup", backup)->Log("Migration already done");
      return {};
    }
  }
  logger->Info()->WithField("backup", backup)->Log("Resuming interrupted migration");
  logger->Info()->Log("Migrating processes ...");
  logger->Info()->Log("Migrating processes done");
  // The backup stays whatever happens: it holds the database from before,
  // and while db.json equals it every later run resumes again.
  if (auto stored = store->Store(*data); !stored) {
    logger->Error()->WithError(stored.error())->Log("Storing database failed");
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

std::size_t RewriteRTSPTimeouts(relay::store::StoreData& data) {
  static const RE2 rtsp("^rtsps?://");
  std::size_t replaced = 0;
  if (!data.Process) return replaced;
  for (auto& [id, process] : *data.Process) {
    if (process == nullptr || process->Config == nullptr || !process->Config->Input) continue;
    for (relay::app::ConfigIO& input : *process->Config->Input) {
      if (!input.Options || !RE2::PartialMatch(input.Address, rtsp)) continue;
      for (std::string& option : *input.Options) {
        if (option == "-stimeout") {
          option = "-timeout";
          ++replaced;
        }
      }
    }
  }
  return replaced;
}

errors::Status MigrateDatabase(const log::LoggerPtr& logger, const std::string& dir) {
  const std::string backup = dir + "/db_ff4.json";
  const std::string database = dir + "/db.json";

  // From the look for the backup to the stored database this run is the
  // only one in the directory: another run could otherwise find no backup,
  // let a first run finish, and then back up the migrated database.
  // A directory that cannot be opened (missing, not a directory) shows
  // again in the steps below, which report it or find nothing to migrate.
  const auto lock = LockDir(dir, [&] {
    logger->Info()->WithField("dir", dir)->Log("Waiting for another run to finish");
  });

  struct stat st {};
  if (::stat(backup.c_str(), &st) == 0) {
    // Only a file can hold the old database; a directory or anything else
    // under that name must not pass for a finished migration.
    if (!S_ISREG(st.st_mode)) {
      errors::Error err(backup + " exists but is not a regular file");
      logger->Error()->WithError(err)->Log("Creating backup file failed");
      return errors::Fail(errors::Wrap("creating backup file failed", err));
    }
    // A database still equal to its backup was never stored by a finished
    // run (or needed no change at all); tell the two apart by migrating it.
    if (SameContent(database, backup)) return ResumeMigration(logger, database, backup);
    logger->Info()->WithField("backup", backup)->Log("Migration already done");
    return {};
  }
  const bool backup_absent = errno == ENOENT;

  struct stat db {};
  const bool found = ::stat(database.c_str(), &db) == 0;
  if (!found && errno == ENOENT) return NothingToMigrate(logger, database);
  // Only a file can be backed up. The copy refuses FIFOs and devices itself
  // but would report a directory by the name of its temporary file.
  if (found && !S_ISREG(db.st_mode)) {
    const auto err =
        errors::Error("open " + database + ": not a regular file").Wrap("failed to open source file");
    logger->Error()->WithError(err)->Log("Creating backup file failed");
    return errors::Fail(errors::Wrap("creating backup file failed", err));
  }
  // Any other error of the status is left to the copy, which reports it.
  const bool regular = found;

  // Reading the database changes nothing, so it goes on here while another
  // thread copies and syncs the backup, which is mostly waiting for the
  // disk; what is read is used only once the backup is there. (The records
  // are allocated on this thread, where they are also freed.) Without a
  // second thread the copy comes first.
  std::optional<errors::Status> copied;
  std::thread copier;
  if (regular) {
    try {
      copier = std::thread([&copied, &database, &backup] {
        copied.emplace(io::file::CopyDurable(database, backup));
      });
    } catch (const std::system_error&) {
    }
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
    // whatever is there now is ours and must not act as the marker.
    if (backup_absent) ::unlink(backup.c_str());
    return errors::Fail(errors::Wrap("creating backup file failed", copied->error()));
  }
  logger->Info()->WithField("backup", backup)->Log("Backup created");

  // The copy succeeded, so the database was read, at the same time or now.
  if (!loaded) loaded.emplace(store->Load());
  auto& data = *loaded;
  if (!data) {
    logger->Error()->WithError(data.error())->Log("Loading database failed");
    if (SameContent(database, backup)) RemoveBackup(logger, backup);
    return errors::Fail(errors::Wrap("loading database failed", data.error()));
  }

  logger->Info()->Log("Migrating processes ...");
  RewriteRTSPTimeouts(*data);
  logger->Info()->Log("Migrating processes done");

  if (auto stored = store->Store(*data); !stored) {
    // The store replaces the file by renaming a complete temporary, so the
    // database is normally untouched; only a copying fallback that broke
    // off leaves it changed, and then the backup is the good copy.
    if (SameContent(database, backup)) {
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
