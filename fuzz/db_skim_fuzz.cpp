// The skim of a database text against the whole load: a "no" from the skim
// (the text loads and no RTSP input holds "-stimeout") must be the load's
// answer too. The first byte sets the size of the pieces the text is given
// in, so that tokens are cut everywhere.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/migrate/migration_plan.h"
#include "relay/store/decode.h"
#include "relay/store/timeout_skim.h"

namespace store = orva::relay::store;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  store::TimeoutSkim skim;
  bool going = true;
  for (std::size_t at = 0; going && at < text.size(); at += piece) {
    going = skim.Feed(text.substr(at, std::min(piece, text.size() - at)));
  }
  if (!going || !skim.Clear()) return 0;
  auto loaded = store::DecodeDatabase(text, store::version, {});
  if (!loaded) std::abort();
  if (orva::app::migrate::CountRTSPTimeouts(*loaded).options != 0) std::abort();
  return 0;
}
