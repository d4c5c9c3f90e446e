// The two steps that bring an old configuration record to the current
// layout: 1 to 2, then 2 to 3. Each step starts from a fresh default
// configuration of the newer layout and copies the older record over it,
// so a value the older file holds always wins; a default survives only
// where the older layout has no field for it. The records handed in are not
// changed, and the result shares no list or map with them.
#pragma once

#include "config/data.h"
#include "config/v1/data.h"
#include "config/v2/data.h"
#include "errors/errors.h"

namespace orva::config::upgrade {

// A fresh default layout-2 configuration filled from `from` by MergeV1ToV2.
errors::Result<v2::Data> UpgradeV1ToV2(const v1::Data& from);

// Fills `data` with every field of `from` except the version, then sets the
// version to 2. Layout 1 had one RTMP address: with RTMPS on, that address
// stays with RTMPS and plain RTMP moves to the port below it; the address
// must then have a numeric port. On error `data` is left as it was.
errors::Result<v2::Data> MergeV1ToV2(v2::Data& data, const v1::Data& from);

// A fresh default layout-3 configuration filled from `from` by MergeV2toV3.
// Fails only when the default configuration cannot be built (no secure
// random source).
errors::Result<Data> UpgradeV2ToV3(const v2::Data& from);

// Fills `data` with every field of `from` and sets the version to 3. The
// single extension list of layout 2 becomes the allow list; the block list
// and the TLS e-mail address, which layout 2 does not have, keep what `data`
// holds (its defaults). Returns the filled record.
Data MergeV2toV3(Data& data, const v2::Data& from);

}  // namespace orva::config::upgrade
