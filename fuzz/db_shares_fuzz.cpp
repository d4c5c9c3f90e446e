// The process database read with its large maps in shares against the same
// read on one thread: the same records, written back as the same bytes, or
// the same error at the same place. The shares are a few bytes each, so
// that small inputs are cut at their entry boundaries too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "encoding/json/json.h"
#include "relay/store/data.h"

namespace json = orva::encoding::json;
namespace store = orva::relay::store;

namespace {
std::string Outcome(const std::string& input, const json::DecodeOptions& options) {
  store::StoreData data = store::NewStoreData();
  data.Version = 0;
  if (auto st = json::Decode(input, data, options); !st) {
    return "error: " + json::FormatError(input, st.error()).Message();
  }
  auto out = json::Encode(data);
  return out ? *out : "unwritable: " + out.error().Message();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string one = Outcome(input, json::DecodeOptions{.threads = 1});
  const std::string shared = Outcome(input, json::DecodeOptions{.threads = 3, .min_share = 16});
  if (one != shared) std::abort();
  return 0;
}
