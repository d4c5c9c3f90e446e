// How the configuration file holds a point in time: an RFC 3339 string
// with the fraction of a second up to its last non-zero digit, in the
// time's own zone ("Z" for UTC), or in UTC when RFC 3339 cannot write that
// zone's offset (more than 23:59, or seconds in it). A time outside the
// years 0000 to 9999 fails the encoding. Bind it by naming it in a field:
//   json::Field<&Data::CreatedAt, TimeCodec>("created_at")
#pragma once

#include "config/value/time.h"
#include "encoding/json/fwd.h"

namespace orva::config {

struct TimeCodec {
  // null leaves the time as it is; anything but a string is a type error.
  static void Decode(encoding::json::Decoder& d, value::Time& out);
  static void Encode(encoding::json::Writer& w, const value::Time& in);
};

}  // namespace orva::config
