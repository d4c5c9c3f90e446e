#include "config/timecodec.h"

#include <cstdint>
#include <cstdlib>
#include <optional>

#include "encoding/json/json.h"

namespace orva::config {

namespace json = encoding::json;

namespace {

// RFC 3339 writes four-digit years, 0000-01-01T00:00:00 to
// 9999-12-31T23:59:59, and offsets in whole minutes up to 23:59.
constexpr int64_t kFirstSecond = -62167219200;
constexpr int64_t kLastSecond = 253402300799;
constexpr int32_t kMaxOffset = 23 * 3600 + 59 * 60;

bool Writable(const value::Time& t) {
  const int64_t wall = t.unix + t.offset;
  return std::abs(t.offset) <= kMaxOffset && t.offset % 60 == 0 &&
         wall >= kFirstSecond && wall <= kLastSecond;
}

// The time as RFC 3339 can write it so that it reads back as the same
// instant: in its own zone where that fits, else in UTC (a zone like
// TZ=XXX-24 has an offset of 24 hours; a local mean time one with seconds).
// Nothing when even UTC falls outside the years the format knows.
std::optional<value::Time> InWritableZone(const value::Time& t) {
  if (Writable(t)) return t;
  const value::Time utc{t.unix, t.nanos, value::Zone::kUTC, 0};
  if (Writable(utc)) return utc;
  return std::nullopt;
}

}  // namespace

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
  const auto t = InWritableZone(in);
  if (!t) {
    // Written anyway, the text would make every later read fail.
    const value::Time utc{in.unix, in.nanos, value::Zone::kUTC, 0};
    w.Fail(errors::Error("time " + value::FormatRFC3339Nano(utc) +
                         " is outside the years 0000 to 9999 that RFC 3339 can write"));
    w.Null();
    return;
  }
  w.String(value::FormatRFC3339Nano(*t));
}

}  // namespace orva::config
