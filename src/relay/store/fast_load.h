// The quick way of reading the process database, tried before the careful
// reader: the text is bound straight into the records, and the two large
// maps (processes, per-process metadata) are cut at entry boundaries and
// read in shares on several threads.
//
// Whatever it returns is exactly what the careful reader makes of the same
// text. Whenever it is in any doubt (a syntax or type error, another
// version, invalid UTF-8, surrogate escapes, keys that match only when
// case is folded beyond ASCII, long numbers, deep nesting, a repeated
// top-level key ...) it returns nothing and the careful reader decides,
// with its exact messages and offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "relay/store/data.h"

namespace orva::relay::store {

struct FastLoadOptions {
  // At most this many threads (the calling one included); 0: one per core,
  // up to 8.
  unsigned threads = 0;
  // A map is read in shares only when each share gets at least this many
  // bytes of it.
  std::size_t min_share = std::size_t{256} << 10;
  // The text lies in pages of its own that nobody reads after the load (a
  // mapping made for it alone): pages that have been read may be given
  // back to the system on the way, and read as zeros if touched again.
  // Never for memory shared with anything else, whose content would go.
  bool disposable = false;
};

// The data of a database of version `want`, or nothing when in doubt.
std::optional<StoreData> FastLoad(std::string_view text, std::uint64_t want,
                                  const FastLoadOptions& options = {});

}  // namespace orva::relay::store
