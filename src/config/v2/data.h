// The layout-2 configuration record: layout 1 with the RTMP group of
// layout 3, which has the separate RTMPS address. Read from old files and
// upgraded; never written.
#pragma once

#include <cstdint>

#include "config/data.h"
#include "config/v1/data.h"

namespace orva::config::v2 {

using v1::StorageSettings;
using v1::TLSSettings;

using Data = Layout<TLSSettings, StorageSettings, RTMPSettings>;

inline constexpr int64_t kVersion = 2;

}  // namespace orva::config::v2
