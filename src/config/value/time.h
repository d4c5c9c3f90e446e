// A point in time together with the zone it was given in. Times read from
// the environment or a file keep their zone so that they print back the way
// they were written; the default-constructed Time is the zero time,
// 0001-01-01T00:00:00Z, which stands for "unset".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "errors/errors.h"

namespace orva::config::value {

enum class Zone {
  kUTC,    // written with "Z"
  kLocal,  // the machine's zone; `offset` is its offset at that instant
  kFixed,  // any other numeric offset
};

struct Time {
  // Seconds of 0001-01-01T00:00:00Z relative to the Unix epoch.
  static constexpr int64_t kZeroUnix = -62135596800;

  int64_t unix = kZeroUnix;  // whole seconds since the Unix epoch
  int32_t nanos = 0;         // 0..999999999
  Zone zone = Zone::kUTC;
  int32_t offset = 0;        // seconds east of UTC

  bool IsZero() const { return unix == kZeroUnix && nanos == 0; }
  bool operator==(const Time&) const = default;
};

// The current time in the local zone.
Time Now();

// The instant `unix`.`nanos` in the local zone.
Time InLocal(int64_t unix, int32_t nanos);

// Parses an RFC 3339 date-time ("2006-01-02T15:04:05.999999999+07:00").
// "Z" gives UTC; an offset that the local zone has at that instant gives the
// local zone; any other offset a fixed zone.
errors::Result<Time> ParseRFC3339(std::string_view text);

// RFC 3339 with whole seconds: a fraction is dropped.
std::string FormatRFC3339(const Time& t);

// RFC 3339 with the fraction written up to its last non-zero digit.
std::string FormatRFC3339Nano(const Time& t);

}  // namespace orva::config::value
