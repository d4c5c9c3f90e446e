#include "config/store/store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>

#include "config/store/kept.h"
#include "config/store/version.h"
#include "config/upgrade/upgrade.h"
#include "config/v1/data.h"
#include "config/v2/data.h"
#include "config/value/time.h"
#include "encoding/json/json.h"
#include "io/file/file.h"
#include "config/store/lock_lines.h"
#include "io/lock/lock.h"

namespace orva::config::store {
namespace {

namespace json = encoding::json;


// Decodes `text` into `record`, adding the keys it does not know to
// `unknown` (dotted paths).
template <class R>
errors::Status DecodeInto(const std::string& text, R& record,
                          std::vector<std::string>* unknown = nullptr) {
  auto st = unknown ? json::DecodeListingUnknown(text, record, *unknown) : json::Decode(text, record);
  if (!st) {
    return errors::Fail(json::FormatError(text, st.error()));
  }
  return {};
}

// The record a file holds, upgraded to layout 3. Every record starts zeroed,
// not at its defaults: a key the file lacks stays empty. `layout` receives
// the layout the file was written in, `unknown` the keys that layout does
// not know.
errors::Result<Data> DecodeAnyLayout(const std::string& text, int64_t& layout,
                                     std::vector<std::string>& unknown) {
  DataVersion version;
  ORVA_TRY(DecodeInto(text, version));
  layout = version.Version;

  switch (version.Version) {
    case v1::kVersion: {
      v1::Data old;
      ORVA_TRY(DecodeInto(text, old, &unknown));
      const v2::Data v2data = ORVA_TRY(upgrade::UpgradeV1ToV2(old));
      return upgrade::UpgradeV2ToV3(v2data);
    }
    case v2::kVersion: {
      v2::Data old;
      ORVA_TRY(DecodeInto(text, old, &unknown));
      return upgrade::UpgradeV2ToV3(old);
    }
    case kVersion: {
      Data data;
      ORVA_TRY(DecodeInto(text, data, &unknown));
      return data;
    }
    default:
      // Writing such a file back as layout 3 would lose whatever it holds.
      return errors::Fail("unsupported configuration layout version " +
                          std::to_string(version.Version));
  }
}

class jsonStore : public Store {
 public:
  jsonStore(std::string path, std::function<void()> reload_fn)
      : path_(std::move(path)), reloadFn_(std::move(reload_fn)) {}

  errors::Status Open(const OpenOptions& opening) {
    const io::lock::WaitOptions options{opening.timeout, LockLines(opening.logger), opening.clock};
    // Held until the write is done. A directory that cannot be opened
    // fails the read or the write below with its own error.
    io::lock::Lock dir_lock;
    io::lock::Lock file_lock;
    if (!path_.empty()) {
      auto locked = io::lock::LockDir(io::file::Dir(path_), options);
      if (locked) {
        dir_lock = std::move(*locked);
        locked = io::lock::LockFile(path_, options);
        if (locked) file_lock = std::move(*locked);
      }
      if (!locked && locked.error().Is(ETIMEDOUT)) {
        return errors::Fail(errors::Wrap("failed to lock '" + path_ + "'", locked.error()));
      }
    }
    Forecast forecast;
    ORVA_TRY(Read(forecast));
    if (forecast.file == FileAction::kUpgrade) Keep(forecast.layout, opening.logger);
    ORVA_TRY_WRAP(store(base()), "failed to write JSON to '" + path_ + "'");
    return {};
  }

  // Everything Open does but the write, with what the write would do.
  errors::Status Predict(Forecast& forecast) {
    ORVA_TRY(Read(forecast));
    if (forecast.file == FileAction::kUpgrade) {
      forecast.kept = KeptName(path_, forecast.layout);
      // As in Keep: only a regular file there is an earlier copy.
      auto holder = HolderOf(forecast.kept);
      if (!holder) {
        forecast.kept_fails = holder.error().Message();
      } else {
        forecast.kept_exists = holder->taken && holder->blocked.empty();
        forecast.kept_fails = holder->blocked;
      }
    }
    Config& cfg = base();
    ORVA_TRY_WRAP(PredictWrite(cfg, forecast), "failed to write JSON to '" + path_ + "'");
    // As after the write, which stamps the configuration it keeps.
    cfg.data.CreatedAt = value::Now();
    if (!path_.empty()) {
      // The text as written, with the new time in it: its length, and the
      // failure of a time that no later run could read, as the write has.
      const std::string text =
          ORVA_TRY_WRAP(json::Encode(cfg.data), "failed to write JSON to '" + path_ + "'");
      forecast.text_size = text.size();
    }
    return {};
  }

  errors::Result<ConfigPtr> Get() const override {
    return data_.at("base")->Clone();
  }

 private:
  Config& base() { return *data_.at("base"); }

  // An older server can read only the layout it wrote, and the upgrade
  // drops keys that layout 3 does not know: the file goes on as it was,
  // once, beside it. The copy is a convenience; the run goes on without.
  void Keep(int64_t layout, const log::LoggerPtr& logger) const {
    const std::string kept = KeptName(path_, layout);
    auto copied = io::file::CopyDurable(path_, kept);
    if (!logger) return;
    const log::Fields fields{{"file", kept}, {"layout", layout}};
    if (copied) {
      logger->Info()->WithFields(fields)->Log("Old configuration kept");
      return;
    }
    // A name that is taken holds an earlier copy, which stays, or something
    // that keeps no old layout at all (a directory, a FIFO, a link), which
    // is a failure like any other.
    std::optional<errors::Error> failure = copied.error();
    if (copied.error().Is(EEXIST)) {
      auto holder = HolderOf(kept);
      if (!holder) {
        failure = holder.error();
      } else if (!holder->blocked.empty()) {
        failure = errors::Error(holder->blocked);
      } else if (holder->taken) {
        logger->Info()->WithFields(fields)->Log("Old configuration kept before, not replaced");
        return;
      }
    }
    logger->Warn()
        ->WithError(failure)
        ->WithFields(fields)
        ->Log("Keeping the old configuration failed");
  }

  // The default configuration with the file read over it.
  errors::Status Read(Forecast& forecast) {
    ConfigPtr base = ORVA_TRY(New());
    Config& cfg = *base;
    data_.emplace("base", std::move(base));
    ORVA_TRY_WRAP(load(cfg, forecast), "failed to read JSON from '" + path_ + "'");
    return {};
  }

  // Fills in `forecast.file` and `forecast.layout`, and keeps the text read
  // in `text_` for PredictWrite.
  errors::Status load(Config& cfg, Forecast& forecast) {
    forecast.file = FileAction::kNone;
    if (path_.empty()) return {};
    forecast.file = FileAction::kCreate;
    // The file is found once: the write-back goes to exactly the place
    // read here, and only while the name there still holds what was read.
    // A missing directory gives the defaults, and then the write's error.
    auto place = io::file::Place::Resolve(path_);
    if (!place) {
      if (errors::IsNotExist(place.error())) return {};
      return errors::Fail(place.error());
    }
    auto read = io::file::ReadData(*place);
    if (!read && errors::IsNotExist(read.error())) {
      // No file, or a link that leads nowhere (replaced by the write).
      read_ = place->Id().value_or(io::file::FileId{});
      place_.emplace(std::move(*place));
      return {};
    }
    if (!read) return errors::Fail(read.error());
    place_.emplace(std::move(*place));
    read_ = read->id;
    Data data = ORVA_TRY(DecodeAnyLayout(read->bytes, forecast.layout, forecast.unknown_keys));
    forecast.file = forecast.layout == kVersion ? FileAction::kRewrite : FileAction::kUpgrade;
    text_ = std::move(read->bytes);

    // Assigned in place: the registry's values stay bound to these fields.
    cfg.data = std::move(data);
    const value::Time now = value::Now();
    cfg.data.LoadedAt = now;
    cfg.data.UpdatedAt = now;
    return {};
  }

  // The failures of `store` that can be told without writing: the text
  // cannot be encoded, or a file that is to be created has no directory
  // (a path through a file fails in `load` already).
  // For a file kept in layout 3, whether its bytes would change apart from
  // the write time.
  errors::Status PredictWrite(const Config& cfg, Forecast& forecast) const {
    if (path_.empty()) return {};
    const std::string text = ORVA_TRY(json::Encode(cfg.data));
    if (forecast.file == FileAction::kCreate) {
      // A dangling link is replaced where it is, so its directory exists.
      struct stat st {};
      const std::string dir = io::file::Dir(path_);
      if (lstat(path_.c_str(), &st) != 0 && stat(dir.c_str(), &st) != 0) {
        return errors::Fail(errors::SystemError("open", dir, errno));
      }
    }
    // The text above carries the file's own write time, so any difference
    // is one that the write would make besides the new time.
    if (forecast.file == FileAction::kRewrite) forecast.content_changes = text != text_;
    return {};
  }

  errors::Status store(Config& cfg) const {
    cfg.data.CreatedAt = value::Now();
    if (path_.empty()) return {};
    const std::string text = ORVA_TRY(json::Encode(cfg.data));
    // The temporary goes next to the file (the working directory for a
    // bare name) so that the final rename stays on one file system.
    if (!place_) return io::file::ReplaceFile(path_, text);
    io::file::ReplaceOptions options;
    options.expect = read_;
    return io::file::ReplaceFile(*place_, text, options);
  }

  std::string path_;
  std::optional<io::file::Place> place_;  // where the file was read
  std::optional<io::file::FileId> read_;  // and which file that was
  std::string text_;  // the file as read
  std::map<std::string, ConfigPtr> data_;
  std::function<void()> reloadFn_;
};

}  // namespace

errors::Result<StorePtr> NewJSON(std::string path, std::function<void()> reload_fn,
                                 const OpenOptions& options) {
  auto s = std::make_unique<jsonStore>(std::move(path), std::move(reload_fn));
  ORVA_TRY(s->Open(options));
  return StorePtr(std::move(s));
}

std::string KeptName(const std::string& path, int64_t layout) {
  return path + ".v" + std::to_string(layout);
}

errors::Status EnsureUnlocked(const std::string& path, const log::LoggerPtr& logger) {
  if (path.empty()) return {};
  const io::lock::Observer lines = LockLines(logger);
  ORVA_TRY(io::lock::EnsureFree(io::file::Dir(path), lines));
  return io::lock::EnsureFree(path, lines);
}

errors::Result<Forecast> ForecastJSON(std::string path) {
  auto s = std::make_unique<jsonStore>(std::move(path), nullptr);
  Forecast forecast;
  ORVA_TRY(s->Predict(forecast));
  forecast.store = std::move(s);
  return forecast;
}

}  // namespace orva::config::store
