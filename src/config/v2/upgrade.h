// The step from layout 1 to layout 2.
#pragma once

#include "config/v1/data.h"
#include "config/v2/data.h"
#include "errors/errors.h"

namespace orva::config::v2 {

// A fresh default layout-2 configuration filled from `from` by MergeV1ToV2.
errors::Result<Data> UpgradeV1ToV2(const v1::Data& from);

// Fills `data` with every field of `from` except the version, then sets the
// version to 2. Layout 1 had one RTMP address: with RTMPS on, that address
// stays with RTMPS and plain RTMP moves to the port below it; the address
// must then have a numeric port. On error `data` is left as it was.
errors::Result<Data> MergeV1ToV2(Data& data, const v1::Data& from);

// Host and port of "host:port" or "[host]:port", brackets removed.
struct HostPort {
  std::string host;
  std::string port;
};
errors::Result<HostPort> SplitHostPort(std::string_view address);

}  // namespace orva::config::v2
