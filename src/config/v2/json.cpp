// The layout-2 record; its groups are bound by the tables of layout 1 (TLS,
// storage) and of the shared groups (all others, RTMP included).
#include "config/layout_fields.h"
#include "config/v2/data.h"

namespace orva::config {

template struct Layout<v2::TLSSettings, v2::StorageSettings, RTMPSettings>;

}  // namespace orva::config
