#include "app/migrate/migration_plan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <re2/re2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>
#include <utility>

#include "encoding/json/json.h"
#include "io/file/file.h"
#include "os/fd/fd.h"
#include "relay/store/store.h"

namespace orva::app::migrate {
namespace {

// Whether the file at `path` may hold the option "-stimeout": its bytes
// contain "stimeout", or a JSON escape, which could spell any of its
// letters. Without either, loading the database (seconds for a large one)
// cannot find anything to migrate. A file that cannot be opened holds
// nothing; one that fails to read is left to the load to report.
bool MayHoldStimeout(const std::string& path) {
  const os::fd::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  constexpr std::string_view kWord = "stimeout";
  constexpr std::string_view kEscape = "\\u";
  constexpr std::size_t kChunk = 1 << 20;
  // The last bytes of a chunk are kept before the next one, so that a word
  // across the boundary is found.
  constexpr std::size_t kCarry = kWord.size() - 1;
  std::string buffer(kCarry + kChunk, '\0');
  std::size_t kept = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data() + kept, kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return true;
    if (n == 0) return false;
    const std::string_view text(buffer.data(), kept + static_cast<std::size_t>(n));
    if (text.find(kWord) != std::string_view::npos ||
        text.find(kEscape) != std::string_view::npos) {
      return true;
    }
    kept = std::min(kCarry, text.size());
    std::memmove(buffer.data(), text.data() + text.size() - kept, kept);
  }
}

}  // namespace

DatabasePaths PathsIn(const std::string& dir) {
  return {dir + "/db.json", dir + "/db_ff4.json"};
}

std::string FurtherBackupPath(const std::string& dir, std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm utc {};
  ::gmtime_r(&t, &utc);
  char stamp[32];
  const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  return dir + "/db_ff4-" + std::string(stamp, n) + ".json";
}

RewriteCount RewriteRTSPTimeouts(relay::store::StoreData& data) {
  static const RE2 rtsp("^rtsps?://");
  RewriteCount count;
  if (!data.Process) return count;
  for (auto& [id, process] : *data.Process) {
    if (process == nullptr || process->Config == nullptr || !process->Config->Input) continue;
    const std::size_t before = count.options;
    for (relay::app::ConfigIO& input : *process->Config->Input) {
      if (!input.Options || !RE2::PartialMatch(input.Address, rtsp)) continue;
      for (std::string& option : *input.Options) {
        if (option == "-stimeout") {
          option = "-timeout";
          ++count.options;
        }
      }
    }
    if (count.options > before) {
      if (count.processes < kIdsNamed) count.first_ids.push_back(id);
      ++count.processes;
    }
  }
  return count;
}

errors::Result<Survey> SurveyDatabase(const DatabasePaths& paths) {
  struct stat st {};
  if (::stat(paths.backup.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      return errors::Fail(errors::Error(paths.backup + " exists but is not a regular file"));
    }
    return Survey{Found::kBackup, false};
  }
  const bool backup_absent = errno == ENOENT;
  if (::stat(paths.database.c_str(), &st) != 0) {
    return Survey{errno == ENOENT ? Found::kNoDatabase : Found::kDatabase, backup_absent};
  }
  // The copy refuses FIFOs and devices itself but would report a directory
  // by the name of its temporary file.
  if (!S_ISREG(st.st_mode)) {
    return errors::Fail(errors::Error("open " + paths.database + ": not a regular file")
                            .Wrap("failed to open source file"));
  }
  return Survey{Found::kDatabase, backup_absent};
}

errors::Result<BackupDecision> DecideOnBackup(const DatabasePaths& paths) {
  BackupDecision decision;
  const bool equal = io::file::SameContent(paths.database, paths.backup);
  // Differing from its backup, the database was stored since the backup
  // was made; only "-stimeout" left in it calls for another migration.
  if (!equal && !MayHoldStimeout(paths.database)) return decision;
  auto store = relay::store::NewJSONStore(paths.database, "", nullptr);
  auto data = store->Load();
  if (!data) return errors::Fail(data.error());
  const std::size_t processes = data->Process ? data->Process->size() : 0;
  RewriteCount rewritten = RewriteRTSPTimeouts(*data);
  if (!equal) {
    if (rewritten.options == 0) return decision;
    decision.action = AfterBackup::kMigrateAgain;
  } else {
    // Equal to its backup, the database was never stored by a finished
    // run, or needed no change at all; migrating it tells the two apart.
    if (rewritten.options == 0) {
      // Done before if storing it gives the very bytes that are there now.
      auto text = encoding::json::Encode(*data);
      auto current = io::file::ReadAll(paths.database);
      if (text && current && *text == *current) return decision;
    }
    decision.action = AfterBackup::kResume;
  }
  decision.data.emplace(std::move(*data));
  decision.store = std::move(store);
  decision.processes = processes;
  decision.rewritten = std::move(rewritten);
  return decision;
}

}  // namespace orva::app::migrate
