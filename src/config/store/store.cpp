#include "config/store/store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "config/store/version.h"
#include "config/upgrade/upgrade.h"
#include "config/v1/data.h"
#include "config/v2/data.h"
#include "config/value/time.h"
#include "encoding/json/json.h"
#include "io/file/file.h"

namespace orva::config::store {
namespace {

namespace json = encoding::json;


template <class R>
errors::Status DecodeInto(const std::string& text, R& record) {
  if (auto st = json::Decode(text, record); !st) {
    return errors::Fail(json::FormatError(text, st.error()));
  }
  return {};
}

// The record a file holds, upgraded to layout 3. Every record starts zeroed,
// not at its defaults: a key the file lacks stays empty.
errors::Result<Data> DecodeAnyLayout(const std::string& text) {
  DataVersion version;
  if (auto st = DecodeInto(text, version); !st) return errors::Fail(st.error());

  switch (version.Version) {
    case v1::kVersion: {
      v1::Data old;
      if (auto st = DecodeInto(text, old); !st) return errors::Fail(st.error());
      auto v2data = upgrade::UpgradeV1ToV2(old);
      if (!v2data) return errors::Fail(v2data.error());
      return upgrade::UpgradeV2ToV3(*v2data);
    }
    case v2::kVersion: {
      v2::Data old;
      if (auto st = DecodeInto(text, old); !st) return errors::Fail(st.error());
      return upgrade::UpgradeV2ToV3(old);
    }
    case kVersion: {
      Data data;
      if (auto st = DecodeInto(text, data); !st) return errors::Fail(st.error());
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

  errors::Status Open() {
    auto base = New();
    if (!base) return errors::Fail(base.error());
    Config& cfg = **base;
    data_.emplace("base", std::move(*base));
    if (auto st = load(cfg); !st) {
      return errors::Fail(
          errors::Wrap("failed to read JSON from '" + path_ + "'", st.error()));
    }
    if (auto st = store(cfg); !st) {
      return errors::Fail(
          errors::Wrap("failed to write JSON to '" + path_ + "'", st.error()));
    }
    return {};
  }

  errors::Result<ConfigPtr> Get() const override {
    return data_.at("base")->Clone();
  }

 private:
  errors::Status load(Config& cfg) const {
    if (path_.empty()) return {};
    struct stat st {};
    if (stat(path_.c_str(), &st) != 0 && errno == ENOENT) return {};

    auto text = io::file::ReadAll(path_);
    if (!text) return errors::Fail(text.error());
    auto data = DecodeAnyLayout(*text);
    if (!data) return errors::Fail(data.error());

    // Assigned in place: the registry's values stay bound to these fields.
    cfg.data = std::move(*data);
    const value::Time now = value::Now();
    cfg.data.LoadedAt = now;
    cfg.data.UpdatedAt = now;
    return {};
  }

  errors::Status store(Config& cfg) const {
    cfg.data.CreatedAt = value::Now();
    if (path_.empty()) return {};
    auto text = json::Encode(cfg.data);
    if (!text) return errors::Fail(text.error());
    // The temporary goes next to the file (the working directory for a
    // bare name) so that the final rename stays on one file system.
    return io::file::ReplaceFile(path_, *text);
  }

  std::string path_;
  std::map<std::string, ConfigPtr> data_;
  std::function<void()> reloadFn_;
};

}  // namespace

errors::Result<StorePtr> NewJSON(std::string path,
                                 std::function<void()> reload_fn) {
  auto s = std::make_unique<jsonStore>(std::move(path), std::move(reload_fn));
  if (auto st = s->Open(); !st) return errors::Fail(st.error());
  return StorePtr(std::move(s));
}

}  // namespace orva::config::store
