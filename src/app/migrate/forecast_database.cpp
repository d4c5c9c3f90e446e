#include "app/migrate/forecast_database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "app/migrate/migrate_database.h"
#include "encoding/json/json.h"
#include "io/file/file.h"
#include "relay/store/store.h"

namespace orva::app::migrate {
namespace {

// Whether the two files hold the same bytes; any error counts as "no", as
// in the run's resume test.
bool SameContent(const std::string& a, const std::string& b) {
  const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fa < 0) return false;
  const int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fb < 0) {
    ::close(fa);
    return false;
  }
  bool same = false;
  struct stat sa {}, sb {};
  if (::fstat(fa, &sa) == 0 && ::fstat(fb, &sb) == 0 && S_ISREG(sa.st_mode) &&
      S_ISREG(sb.st_mode) && sa.st_size == sb.st_size) {
    static constexpr std::size_t kChunk = 1 << 16;
    std::string ba(kChunk, '\0'), bb(kChunk, '\0');
    for (;;) {
      const ssize_t na = ::read(fa, ba.data(), kChunk);
      if (na < 0) break;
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

// What the backup copy would fail with before writing anything: the
// database cannot be opened, or it is not a file.
errors::Status CopySourceUsable(const std::string& database) {
  // Without O_NONBLOCK a FIFO would block the open until someone writes.
  const int fd = ::open(database.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return errors::Fail(
        errors::SystemError("open", database, errno).Wrap("failed to open source file"));
  }
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!regular) {
    return errors::Fail(
        errors::Error("open " + database + ": not a regular file").Wrap("failed to open source file"));
  }
  return {};
}

errors::Status BackupFailure(const log::LoggerPtr& logger, const errors::Error& err) {
  logger->Error()->WithError(err)->Log("Creating backup file failed");
  return errors::Fail(errors::Wrap("creating backup file failed", err));
}

// The database as the run would load it, with the rewrite applied.
errors::Result<relay::store::StoreData> Load(const log::LoggerPtr& logger,
                                             const std::string& database,
                                             DatabaseForecast& forecast) {
  auto data = relay::store::NewJSONStore(database, "", nullptr)->Load();
  if (!data) {
    logger->Error()->WithError(data.error())->Log("Loading database failed");
    return errors::Fail(errors::Wrap("loading database failed", data.error()));
  }
  forecast.processes = data->Process ? data->Process->size() : 0;
  const RewriteCount count = RewriteRTSPTimeoutsCounted(*data);
  forecast.processes_changed = count.processes;
  forecast.options_changed = count.options;
  return data;
}

log::LoggerPtr WithCounts(const log::LoggerPtr& logger, const DatabaseForecast& f) {
  return logger->WithFields({{"processes", f.processes},
                             {"processes_changed", f.processes_changed},
                             {"options_changed", f.options_changed}});
}

}  // namespace

RewriteCount RewriteRTSPTimeoutsCounted(relay::store::StoreData& data) {
  RewriteCount count;
  if (!data.Process) return count;
  // One process at a time through the run's own rewrite, so that the rule
  // exists once.
  relay::store::StoreData one;
  one.Process.emplace();
  for (auto& [id, process] : *data.Process) {
    auto& slot = (*one.Process)[id];
    slot = std::move(process);
    const std::size_t replaced = RewriteRTSPTimeouts(one);
    process = std::move(slot);
    one.Process->clear();
    count.options += replaced;
    if (replaced > 0) ++count.processes;
  }
  return count;
}

errors::Result<DatabaseForecast> ForecastDatabase(const log::LoggerPtr& logger,
                                                  const std::string& dir) {
  const std::string backup = dir + "/db_ff4.json";
  const std::string database = dir + "/db.json";
  DatabaseForecast forecast;

  struct stat st {};
  if (::stat(backup.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      return errors::Fail(
          BackupFailure(logger, errors::Error(backup + " exists but is not a regular file")).error());
    }
    if (!SameContent(database, backup)) {
      logger->Info()->WithField("backup", backup)->Log("Migration already done");
      return forecast;
    }
    auto data = Load(logger, database, forecast);
    if (!data) return errors::Fail(data.error());
    if (forecast.options_changed == 0) {
      // Done before if storing it gives the very bytes that are there now.
      auto text = encoding::json::Encode(*data);
      auto current = io::file::ReadAll(database);
      if (text && current && *text == *current) {
        logger->Info()->WithField("backup", backup)->Log("Migration already done");
        return DatabaseForecast{};
      }
    }
    forecast.action = DatabaseAction::kResume;
    WithCounts(logger, forecast)
        ->Info()
        ->WithField("backup", backup)
        ->Log("Interrupted migration would be resumed");
    return forecast;
  }

  if (::stat(database.c_str(), &st) != 0 && errno == ENOENT) {
    forecast.action = DatabaseAction::kNoDatabase;
    logger->Info()->WithField("database", database)->Log("No database to migrate");
    return forecast;
  }
  if (auto usable = CopySourceUsable(database); !usable) {
    return errors::Fail(BackupFailure(logger, usable.error()).error());
  }
  auto data = Load(logger, database, forecast);
  if (!data) return errors::Fail(data.error());
  forecast.action = DatabaseAction::kMigrate;
  WithCounts(logger, forecast)
      ->Info()
      ->WithFields({{"database", database}, {"backup", backup}})
      ->Log("Database would be migrated");
  return forecast;
}

}  // namespace orva::app::migrate
