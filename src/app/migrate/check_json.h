// `orva-migrate --check --json`: what the check found, as one JSON
// document for tools that drive the start of the server (init containers,
// configuration management), beside the log lines on standard error.
//
// The document (version 1; members are only ever added):
//   {"version": 1, "passed": bool, "changes": bool,
//    "files": [{"path", "action", "owner", "group", "mode"}, ...],
//    "database": null | {"processes", "processes_changed", "options_changed", "ids"},
//    "messages": [{"level", "msg", "fields"}, ...]}
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/migrate/forecast_database.h"
#include "config/store/store.h"
#include "errors/errors.h"
#include "log/level.h"
#include "log/logger.h"
#include "log/value.h"

namespace orva::app::migrate {

// The owner, group and permission bits a file would have after the run.
struct FileOwnership {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;
};

// One file the run would touch, in the order it touches them.
struct FileReport {
  std::string path;
  // "create", "upgrade", "write back", "keep old layout", "back up",
  // "migrate", "migrate again", "resume" or "nothing".
  std::string_view action;
  // Unknown where the file or its directory cannot be looked at.
  std::optional<FileOwnership> after;
};

// What RecordedWrites learns of the files while the check goes on.
struct CheckReport {
  std::vector<FileReport> files;
  std::optional<DatabaseForecast> database;  // FFmpeg 5, once forecast
  bool changes = false;

  // The configuration file at `path` as read (nothing for no file).
  void Configuration(const std::string& path, const config::store::Forecast& forecast);
  // The forecast for the database directory `dir`.
  void Database(const std::string& dir, const DatabaseForecast& forecast);
};

// The owner, group and mode io/file gives a file that replaces `path`, or
// a copy of it: those of the file now (a symbolic link's target).
std::optional<FileOwnership> KeptOwnership(const std::string& path);
// Those io/file gives a new file at `path` that replaces nothing, made by
// this process: its directory's owner and group (where it may give them),
// owner-only, and group read and write where the directory is writable by
// its group and the file has that group.
std::optional<FileOwnership> NewFileOwnership(const std::string& path);

// A log output that keeps every WARN and ERROR entry, for the document's
// messages; it writes nothing.
class MessageRecorder final : public log::Writer {
 public:
  struct Message {
    log::Level level = log::Level::Silent;
    std::string msg;
    log::Fields fields;
  };

  errors::Status Write(const log::Event& event) override;
  std::vector<Message> Messages() const;

 private:
  mutable std::mutex mu_;
  std::vector<Message> messages_;
};

// The document, indented, with a final newline.
errors::Result<std::string> EncodeCheckReport(bool passed, const CheckReport& report,
                                              const std::vector<MessageRecorder::Message>& messages);

}  // namespace orva::app::migrate
