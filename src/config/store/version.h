// The one key read from a configuration file before its body: which layout
// the rest of the file has.
#pragma once

#include <cstdint>

#include "encoding/json/fwd.h"

namespace orva::config::store {

struct DataVersion {
  int64_t Version = 0;  // "version"; a file without it reads as 0

  static const encoding::json::Fields<DataVersion>& JsonFields();
};

}  // namespace orva::config::store
