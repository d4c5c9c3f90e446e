#include "config/timecodec.h"

#include "encoding/json/json.h"

namespace orva::config {

namespace json = encoding::json;

void TimeCodec::Decode(json::Decoder& d, value::Time& out) {
  switch (d.Peek()) {
    case json::Decoder::Kind::kNull:
      d.Null();
      return;
    case json::Decoder::Kind::kString:
      break;
    default:
      d.Mismatch("RFC 3339 time");
      return;
  }
  // A string that is not an RFC 3339 time is a type error at that value,
  // reported with its position like any other.
  auto t = value::ParseRFC3339(d.PeekText());
  if (!t) {
    d.Mismatch("RFC 3339 time");
    return;
  }
  d.String();
  out = *t;
}

void TimeCodec::Encode(json::Writer& w, const value::Time& in) {
  w.String(value::FormatRFC3339Nano(in));
}

}  // namespace orva::config
