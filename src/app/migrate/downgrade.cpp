/*
 * Goes from cheap lookups to costly ones, and each can end the check without a line: the version,
 * the access decision, the backup, a byte search, then a full parse and count.
 */
#include "app/migrate/downgrade.h"

#include <string_view>

#include "app/migrate/migration_plan.h"
#include "relay/store/store.h"

namespace orva::app::migrate {

void WarnDowngrade(const log::LoggerPtr& logger, const Origins& origins, const Prepared& prepared) {
  if (prepared.major != 4) return;
  // Decided as for a migration, without its refusal lines.
  if (!DecideDatabaseDir(log::New(""), origins, ConfigAccess{prepared.settings}, prepared)) return;
  const std::string& path = prepared.config->data.DB.Dir;
  const DatabaseDir dir = DatabaseDir::Resolve(path);
  // The backup is the sign that this directory was migrated.
  auto backup = dir.Find(kBackupName);
  if (!backup || backup->dangling()) return;
  auto backup_status = backup->Stat();
  if (!backup_status || !*backup_status) return;

  auto file = relay::store::FileRead::Open(dir.Find(kDatabaseName));
  if (!file || !file->Exists() || !file->Read()) return;
  // Without the word, or an escape that could spell it, nothing to load.
  const std::string_view bytes = file->Bytes();
  if (bytes.find("timeout") == std::string_view::npos &&
      bytes.find('\\') == std::string_view::npos) {
    return;
  }
  const DatabasePaths paths = PathsIn(path);
  // The file moves into the load, so `bytes`, a view of it, must not be used from here on.
  auto data = relay::store::NewJSONStore(paths.database, nullptr)->Load(*std::move(file));
  if (!data) return;
  const RewriteCount count = CountRTSPOption(*data, "-timeout");
  // The word may also stand elsewhere, so only counted inputs warn.
  if (count.inputs == 0) return;
  logger->Warn()
      ->WithFields({{"database", paths.database},
                    {"backup", paths.backup},
                    {"inputs", count.inputs},
                    {"restore", "stop the server, then move " + paths.backup + " back over " +
                                    paths.database +
                                    " (what the server changed since the migration is lost), "
                                    "or go back to FFmpeg 5"}})
      ->Log("RTSP inputs carry -timeout, which FFmpeg 4 takes for listen mode");
}

}  // namespace orva::app::migrate
