// Durations as the command line takes them and the log shows them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orva::io::lock {

// "0", or one or more whole numbers each followed by a unit h, m or s, the
// larger units first ("30s", "10m", "1h30m"). Anything else (no unit, a
// sign, a fraction, a unit twice, more than a hundred years) gives nothing.
std::optional<std::chrono::seconds> ParseDuration(std::string_view text);

// Whole seconds as text::Duration writes them: "1h30m0s", "10m0s", "5s",
// "0s" (parts below a second are dropped).
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace orva::io::lock
