// The step from layout 2 to layout 3, the current layout.
#pragma once

#include "config/data.h"
#include "config/v2/data.h"
#include "errors/errors.h"

namespace orva::config {

// A fresh default layout-3 configuration filled from `from` by MergeV2toV3.
// Fails only when the default configuration cannot be built (no secure
// random source).
errors::Result<Data> UpgradeV2ToV3(const v2::Data& from);

// Fills `data` with every field of `from` and sets the version to 3. The
// single extension list of layout 2 becomes the allow list; the block list
// and the TLS e-mail address, which layout 2 does not have, keep what `data`
// holds (its defaults). Returns the filled record.
Data MergeV2toV3(Data& data, const v2::Data& from);

}  // namespace orva::config
