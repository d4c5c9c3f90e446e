#include "app/migrate/migration_plan.h"

#include <sys/stat.h>

#include <re2/re2.h>

#include <cerrno>
#include <utility>

#include "encoding/json/json.h"
#include "io/file/file.h"
#include "relay/store/store.h"

namespace orva::app::migrate {

DatabasePaths PathsIn(const std::string& dir) {
  return {dir + "/db.json", dir + "/db_ff4.json"};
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
    if (count.options > before) ++count.processes;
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
  if (!io::file::SameContent(paths.database, paths.backup)) return decision;
  // Equal to its backup, the database was never stored by a finished run,
  // or needed no change at all; migrating it tells the two apart.
  auto data = relay::store::NewJSONStore(paths.database, "", nullptr)->Load();
  if (!data) return errors::Fail(data.error());
  const std::size_t processes = data->Process ? data->Process->size() : 0;
  const RewriteCount rewritten = RewriteRTSPTimeouts(*data);
  if (rewritten.options == 0) {
    // Done before if storing it gives the very bytes that are there now.
    auto text = encoding::json::Encode(*data);
    auto current = io::file::ReadAll(paths.database);
    if (text && current && *text == *current) return decision;
  }
  decision.done = false;
  decision.data.emplace(std::move(*data));
  decision.processes = processes;
  decision.rewritten = rewritten;
  return decision;
}

}  // namespace orva::app::migrate
