// The configuration file store: opening it reads the configuration file,
// upgrades an older layout, and writes the file straight back in layout 3,
// so that afterwards the file always has the current layout and this tool's
// formatting. Callers get copies; the store's own configuration never
// changes after opening.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "errors/errors.h"
#include "io/lock/lock.h"
#include "log/logger.h"

namespace orva::config::store {

class Store {
 public:
  virtual ~Store() = default;
  // A fresh, independent copy of the configuration, owned by the caller.
  // Fails only when the copy's generated defaults cannot be made.
  virtual errors::Result<ConfigPtr> Get() const = 0;
};

using StorePtr = std::unique_ptr<Store>;

// Opens the store for the JSON file at `path` (empty: defaults only, no
// file). A missing file is created with the defaults. Fails with
// "failed to read JSON from '<path>': ..." when the file cannot be read,
// decoded or upgraded (the file is then left alone), and with
// "failed to write JSON to '<path>': ..." when it cannot be written back.
// `reload_fn` is kept with the store; nothing calls it.
//
// From the read to the end of the write, opening holds an exclusive lock on
// the file's directory and on the file itself (which a file mounted on its
// own is rewritten in place through), so that a second run waits, as
// `options` say, and then reads what the first wrote; a wait past the
// timeout fails with "failed to lock '<path>': ..." and changes nothing.
// A file of layout 1 or 2 is first kept as it was under the name
// "<path>.v<layout>" (the original's owner, mode and ACL), which is never
// replaced; where it cannot be made (the name held by a directory, a FIFO
// or a link among others) a WARN line says so and opening goes on. The
// wait (LockLines) and the kept file are reported through
// `options.logger`.
struct OpenOptions {
  // The longest wait for another run's lock; zero waits for ever.
  std::chrono::nanoseconds timeout = io::lock::kDefaultTimeout;
  log::LoggerPtr logger;
  // Null: the steady clock and real pauses.
  io::lock::Clock* clock = nullptr;
};
errors::Result<StorePtr> NewJSON(std::string path, std::function<void()> reload_fn,
                                 const OpenOptions& options = {});

// The name under which a file of `layout` is kept before its upgrade.
std::string KeptName(const std::string& path, int64_t layout);

// For the check, which must not wait: fails, with an ERROR line "Another
// run is in progress", when another run holds the lock on the directory of
// `path` or on the file (io::lock::EnsureFree). An empty path passes.
errors::Status EnsureUnlocked(const std::string& path, const log::LoggerPtr& logger);

// What opening the store does to its file.
enum class FileAction {
  kNone,     // no path: nothing is read or written
  kCreate,   // the file is missing and is created with the defaults
  kUpgrade,  // a file of layout 1 or 2 is upgraded and written back
  kRewrite,  // a layout-3 file is written back
};

struct Forecast {
  StorePtr store;  // holds the configuration that NewJSON would hold
  FileAction file = FileAction::kNone;
  int64_t layout = 0;  // the layout the file has (kUpgrade, kRewrite)
  // kRewrite: the written text would differ from the file's current bytes
  // in more than "created_at", which every write sets anew.
  bool content_changes = false;
  // kUpgrade: where the file as it is would be kept, and whether a
  // regular file of that name exists already (it is then left as it is).
  std::string kept;
  bool kept_exists = false;
  // kUpgrade: why no copy could be kept, when something other than a
  // regular file holds that name ("<kept> is a directory, not a copy of the
  // old configuration"); the run then warns "Keeping the old configuration
  // failed" with this text and goes on. Empty otherwise.
  std::string kept_fails;
  // The length of the text the write would give the file (not kNone),
  // give or take the few bytes by which write times and generated names
  // differ in length.
  std::size_t text_size = 0;
  // The keys of the file that its layout does not know, by dotted path
  // ("rtmp.tokn"), in file order: the write back leaves them out.
  std::vector<std::string> unknown_keys;
};

// Opens the store as NewJSON does, with the same reading, upgrade and
// errors, but writes nothing and tells what NewJSON would do to the file.
// The write errors it can foresee without writing are reported as
// NewJSON's: a text that cannot be encoded, and a missing file whose
// directory does not exist ("failed to write JSON to '<path>': open
// <dir>: ..."). Others (no permission, a full disk) only a write shows.
errors::Result<Forecast> ForecastJSON(std::string path);

}  // namespace orva::config::store
