// The skim of a database text against the whole load: a "no" from the skim
// (the text loads and no RTSP input holds "-stimeout") must be the load's
// answer too, and the skim on several threads must answer as one machine
// reading the whole text. The first byte sets the size of the pieces the
// text is given in, so that tokens are cut everywhere, and the second the
// size of the segments the threads read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/migrate/migration_plan.h"
#include "relay/store/decode.h"
#include "relay/store/skim_machine.h"
#include "relay/store/timeout_skim.h"

namespace store = orva::relay::store;

namespace {

template <class Skim>
bool FeedInPieces(Skim& skim, std::string_view text, std::size_t piece) {
  for (std::size_t at = 0; at < text.size(); at += piece) {
    if (!skim.Feed(text.substr(at, std::min(piece, text.size() - at)))) return false;
  }
  return skim.Clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::size_t segment = 1 + std::size_t{data[1]} * 16;
  const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
  store::SkimMachine machine;
  const bool none = FeedInPieces(machine, text, piece);
  store::TimeoutSkim skim(segment);
  if (FeedInPieces(skim, text, piece) != none) std::abort();
  if (!none) return 0;
  auto loaded = store::DecodeDatabase(text, store::version, {});
  if (!loaded) std::abort();
  if (orva::app::migrate::CountRTSPTimeouts(*loaded).options != 0) std::abort();
  return 0;
}
