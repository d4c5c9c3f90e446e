/*
 * Gathers what a check learns about files, the database and log entries, and encodes it as one
 * JSON document. CheckReport's methods append entries while the check goes on, taking the
 * predicted owner, group and mode from the files and directories as they are now. MessageRecorder
 * collects warnings and errors separately, under its own lock, whereas CheckReport has none.
 * EncodeCheckReport comes last and joins both, with null for whatever could not be learned.
 */
#include "app/migrate/check_json.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "app/migrate/migration_plan.h"
#include "encoding/json/writer.h"
#include "io/file/file.h"
#include "io/file/place.h"
#include "os/user/self.h"

namespace orva::app::migrate {
namespace {

using config::store::FileAction;

// The status of the file `path` names (a final link followed), or of its
// directory, found as io/file finds them.
std::optional<struct stat> StatOf(const std::string& path, bool directory) {
  auto place = directory ? io::file::Place::ResolveDir(io::file::Dir(path))
                         : io::file::Place::Resolve(path);
  if (!place) return std::nullopt;
  auto st = place->Stat();
  // The outer test catches a failed call and the inner one an empty answer. Both end as nullopt,
  // so callers cannot tell a missing file from one they may not look at.
  if (!st || !*st) return std::nullopt;
  return **st;
}

// kNone is listed only to complete the switch: CheckReport::Configuration returns before asking
// for its name, so "write back" stands for kRewrite alone.
std::string_view ConfigAction(FileAction action) {
  switch (action) {
    case FileAction::kCreate:
      return "create";
    case FileAction::kUpgrade:
      return "upgrade";
    case FileAction::kRewrite:
    case FileAction::kNone:
      break;
  }
  return "write back";
}

// kNoDatabase never gets here from CheckReport::Database, so "nothing" in the document means a
// database that is already done.
std::string_view DatabaseFileAction(DatabaseAction action) {
  switch (action) {
    case DatabaseAction::kMigrate:
      return "migrate";
    case DatabaseAction::kMigrateAgain:
      return "migrate again";
    case DatabaseAction::kResume:
      return "resume";
    case DatabaseAction::kAlreadyDone:
    case DatabaseAction::kNoDatabase:
      break;
  }
  return "nothing";
}

// A log field as JSON: errors as their text, as the line gives them;
// functions, which loggers refuse, as null.
void WriteField(encoding::json::Writer& w, const log::Value& v) {
  using Kind = log::Value::Kind;
  switch (v.kind()) {
    case Kind::Null:
    case Kind::Callable:
      w.Null();
      return;
    case Kind::Text:
      w.String(v.Text());
      return;
    case Kind::Int:
      w.Int(v.Int());
      return;
    case Kind::Uint:
      w.Uint(v.Uint());
      return;
    case Kind::Double:
      w.Double(v.Double());
      return;
    case Kind::Bool:
      w.Bool(v.Bool());
      return;
    case Kind::Error:
      w.String(v.Err().Message());
      return;
    case Kind::List:
      w.BeginArray();
      // Lists and objects recurse, so nested fields keep their structure. A kind without a case
      // here would write nothing and leave the key before it without a value.
      for (const log::Value& item : v.Items()) WriteField(w, item);
      w.EndArray();
      return;
    case Kind::Object:
      w.BeginObject();
      for (const auto& [key, member] : v.Members()) {
        w.Key(key);
        WriteField(w, member);
      }
      w.EndObject();
      return;
  }
}

// The same five keys are written for each file. Without a known ownership the last three are null,
// so a reader need not test for missing keys.
void WriteFile(encoding::json::Writer& w, const FileReport& file) {
  w.BeginObject();
  w.Key("path");
  w.String(file.path);
  w.Key("action");
  w.String(file.action);
  w.Key("owner");
  if (file.after) {
    w.Uint(file.after->owner);
  } else {
    w.Null();
  }
  w.Key("group");
  if (file.after) {
    w.Uint(file.after->group);
  } else {
    w.Null();
  }
  w.Key("mode");
  if (file.after) {
    // The mode is text because JSON numbers have no octal form: 0640 would appear as 416. Both
    // ownership functions stay within 01777, so four digits and the terminator fit.
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(file.after->mode));
    w.String(mode);
  } else {
    w.Null();
  }
  w.EndObject();
}

// Null means that no forecast was recorded, while an object with zeros means that one was made and
// counted no changes.
void WriteDatabase(encoding::json::Writer& w, const std::optional<DatabaseForecast>& db) {
  if (!db) {
    w.Null();
    return;
  }
  w.BeginObject();
  w.Key("processes");
  w.Uint(db->processes);
  w.Key("processes_changed");
  w.Uint(db->processes_changed);
  w.Key("options_changed");
  w.Uint(db->options_changed);
  w.Key("ids");
  w.BeginArray();
  for (const std::string& id : db->ids) w.String(id);
  w.EndArray();
  w.EndObject();
}

}  // namespace

// The mask also removes the file type: a regular file's st_mode of 0106755 gives 0755.
std::optional<FileOwnership> KeptOwnership(const std::string& path) {
  const auto st = StatOf(path, false);
  if (!st) return std::nullopt;
  // io/file keeps the permission bits and the sticky bit, never setuid or
  // setgid.
  return FileOwnership{st->st_uid, st->st_gid, static_cast<mode_t>(st->st_mode & (0777 | S_ISVTX))};
}

std::optional<FileOwnership> NewFileOwnership(const std::string& path) {
  const auto dir = StatOf(path, true);
  if (!dir) return std::nullopt;
  // This is the outcome for root, which can give the file to the directory's owner and group. The
  // steps below narrow it for other users.
  FileOwnership after{dir->st_uid, dir->st_gid, 0600};
  if (::geteuid() != 0) {
    // Only root gives a file away; the group goes where the creator
    // belongs to it, otherwise the file has the one it was created with.
    after.owner = ::geteuid();
    // The directory's group stays in two cases: the process belongs to it, or the directory is
    // setgid and the kernel gives new files that group itself.
    if (!os::user::InOwnGroups(dir->st_gid) && (dir->st_mode & S_ISGID) == 0) {
      after.group = ::getegid();
    }
  }
  // This must follow the choice of group. In a directory of mode 0775 and group 100, a file with
  // group 100 gets 0660, but one that fell back to the process's own group stays 0600, so that
  // group gains no access.
  if ((dir->st_mode & S_IWGRP) != 0 && after.group == dir->st_gid) after.mode |= 0060;
  return after;
}

void CheckReport::Configuration(const std::string& path,
                                const config::store::Forecast& forecast) {
  if (forecast.file == FileAction::kNone) return;
  // A file still to be created has no status to read, so its ownership is derived from the
  // directory instead.
  const bool create = forecast.file == FileAction::kCreate;
  files.push_back({path, ConfigAction(forecast.file),
                   create ? NewFileOwnership(path) : KeptOwnership(path)});
  // The old layout is kept once, as a copy of the file as it is now.
  if (forecast.file == FileAction::kUpgrade && !forecast.kept_exists &&
      forecast.kept_fails.empty() && !forecast.kept.empty()) {
    // The ownership is read from `path`, since the copy at forecast.kept does not exist yet.
    files.push_back({forecast.kept, "keep old layout", KeptOwnership(path)});
  }
}

void CheckReport::Database(const std::string& dir, const DatabaseForecast& forecast) {
  // Stored before the return below, so a directory without a database still yields a "database"
  // object, though no file entry.
  database = forecast;
  if (forecast.action == DatabaseAction::kNoDatabase) return;
  // A migrated database is only looked at; the forecast names no file then.
  const std::string db = forecast.database.empty() ? PathsIn(dir).database : forecast.database;
  // The backup is a copy of db.json as it is now and takes its metadata.
  if (!forecast.backup.empty() && ChangesFiles(forecast.action)) {
    // Looked up on the database, not on the backup, which is still to be made.
    files.push_back({forecast.backup, "back up", KeptOwnership(db)});
  }
  files.push_back({db, DatabaseFileAction(forecast.action), KeptOwnership(db)});
}

errors::Status MessageRecorder::Write(const log::Event& event) {
  if (event.Level != log::Level::Warn && event.Level != log::Level::Error) return {};
  std::lock_guard lock(mu_);
  messages_.push_back({event.Level, event.Message, event.Data});
  return {};
}

// Returns a copy made under the lock, so the caller can go through it while further entries are
// recorded.
std::vector<MessageRecorder::Message> MessageRecorder::Messages() const {
  std::lock_guard lock(mu_);
  return messages_;
}

// `passed` is a separate argument because the report does not hold it; a failed check can still
// have `changes` true.
errors::Result<std::string> EncodeCheckReport(
    bool passed, const CheckReport& report,
    const std::vector<MessageRecorder::Message>& messages) {
  std::string out;
  encoding::json::Writer w(out);
  w.BeginObject();
  w.Key("version");
  w.Int(1);
  w.Key("passed");
  w.Bool(passed);
  w.Key("changes");
  w.Bool(report.changes);
  w.Key("files");
  w.BeginArray();
  for (const FileReport& file : report.files) WriteFile(w, file);
  w.EndArray();
  w.Key("database");
  WriteDatabase(w, report.database);
  w.Key("messages");
  w.BeginArray();
  for (const MessageRecorder::Message& m : messages) {
    w.BeginObject();
    w.Key("level");
    w.String(log::String(m.level));
    w.Key("msg");
    w.String(m.msg);
    w.Key("fields");
    w.BeginObject();
    for (const auto& [key, value] : m.fields) {
      w.Key(key);
      WriteField(w, value);
    }
    w.EndObject();
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  // An encoding error returns here, so a caller never receives a partial document.
  ORVA_TRY(w.Finish());
  out.push_back('\n');
  return out;
}

}  // namespace orva::app::migrate
