// Compact JSON for log field values that are neither text nor errors.
#pragma once

#include <string>

#include "errors/errors.h"
#include "log/value.h"

namespace orva::log {

// `value` as compact JSON (42, true, ["a","b"], null). Fails with the
// encoder's error for values JSON cannot hold (NaN, infinities, functions).
errors::Result<std::string> EncodeCompactJSON(const Value& value);

}  // namespace orva::log
