#include "relay/store/decode.h"

#include <optional>
#include <string>

#include "encoding/json/json.h"

namespace orva::relay::store {
namespace {

namespace json = ::orva::encoding::json;

errors::Error UnsupportedVersion(std::uint64_t want, std::uint64_t have) {
  return errors::Error("unsupported version of the DB file (want: " + std::to_string(want) +
                       ", have: " + std::to_string(have) + ")");
}

// The records, and the type error the version read alone would meet: that
// of a "version" member, or the root's when it is no object.
struct Loaded {
  StoreData data;
  std::optional<errors::Error> version_error;
};

struct LoadedCodec {
  static void Decode(json::Decoder& d, Loaded& out) {
    out.version_error.reset();
    auto keep = [&d, &out](std::optional<errors::Error> e) {
      if (e && !out.version_error) out.version_error = json::PlaceError(d, *e);
    };
    const json::Decoder::Kind kind = d.Peek();
    if (kind != json::Decoder::Kind::kObject && kind != json::Decoder::Kind::kNull) {
      keep(d.TypeErrorOf([&d, &out] { json::Codec<StoreData>::Decode(d, out.data); }));
      return;
    }
    json::internal::DecodeRecordWith(
        d, out.data, StoreData::JsonFields(),
        [&keep](const json::FieldSpec<StoreData>& f, json::Decoder& fd, StoreData& data) {
          if (f.key != "version") {
            f.decode(fd, data);
            return;
          }
          keep(fd.TypeErrorOf([&] { f.decode(fd, data); }));
        });
  }
};

}  // namespace

errors::Result<StoreData> DecodeDatabase(std::string_view text, std::uint64_t want,
                                         const json::DecodeOptions& options) {
  Loaded loaded{NewStoreData(), std::nullopt};
  // The version from 0, as a file without one has none.
  loaded.data.Version = 0;
  auto st = json::DecodeWith<LoadedCodec>(text, loaded, options);
  // A syntax error wins; after a type error the version's verdict comes
  // first, as the version read on its own would give it.
  const bool type_error = !st && st.error().Detail<json::TypeError>() != nullptr;
  if (type_error && loaded.version_error) {
    return errors::Fail(json::FormatError(text, *loaded.version_error));
  }
  if ((st || type_error) && loaded.data.Version != want) {
    return errors::Fail(UnsupportedVersion(want, loaded.data.Version));
  }
  if (!st) return errors::Fail(json::FormatError(text, st.error()));
  return std::move(loaded.data);
}

}  // namespace orva::relay::store
