// The database text decoded as the store loads it.
#pragma once

#include <cstdint>
#include <string_view>

#include "encoding/json/shares.h"
#include "errors/errors.h"
#include "relay/store/data.h"

namespace orva::relay::store {

// Decodes `text` in one pass, with `options` (its large maps in shares, the
// text perhaps given back on the way). A file of another version than
// `want` is refused ("unsupported version of the DB file (want: 4, have:
// 3)"); decoding errors name line and character. The version's verdict
// comes before a type error elsewhere: after a type error the outcome is
// the version's own type error if it has one, else the refusal of another
// version, else the first type error.
errors::Result<StoreData> DecodeDatabase(std::string_view text, std::uint64_t want,
                                         const encoding::json::DecodeOptions& options);

}  // namespace orva::relay::store
