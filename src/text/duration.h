// Durations as the log shows them.
#pragma once

#include <chrono>
#include <string>

namespace orva::text {

// `d` rounded to the millisecond, as Go prints a duration: "0s", "7ms",
// "1.234s", "2m5.5s", "1h0m3s". A negative duration counts as 0.
std::string Duration(std::chrono::nanoseconds d);

}  // namespace orva::text
