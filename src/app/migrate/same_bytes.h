// Byte comparisons with a file that read the file along in small pieces,
// so that neither side is held twice.
#pragma once

#include <string>
#include <string_view>

#include "relay/store/data.h"

namespace orva::app::migrate {

// Whether `bytes` are exactly the content of the regular data file at
// `path`. Any error (missing, unreadable, not a regular file) counts as
// "no".
bool SameBytes(std::string_view bytes, const std::string& path);

// Whether storing `data` would write exactly the bytes of the file at
// `path`: the encoding is compared piece by piece as it is made, and stops
// at the first difference.
bool StoresAs(const relay::store::StoreData& data, const std::string& path);

}  // namespace orva::app::migrate
