/*
 * Converts between RFC 3339 text and Unix seconds with nanoseconds, an offset and a zone kind.
 * Parsing checks the fixed-width fields, turns the date into a day number and subtracts the
 * written offset; formatting adds the offset back before splitting the seconds into calendar
 * fields. The calendar arithmetic is done here, and the C library is asked only for the current
 * time and the local offset at an instant. That offset decides whether a parsed numeric zone is
 * marked as local.
 */
#include "config/value/time.h"

#include <ctime>

#include "text/quote.h"

namespace orva::config::value {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's method).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March so that a leap day comes last; January and February belong to the
  // year before.
  y -= m <= 2 ? 1 : 0;
  // Integer division truncates toward zero, so negative years are shifted first to round down:
  // year -1 falls in era -1, not 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the March-based year: 1 March gives 0 and 29 February gives 337 + 29 - 1 = 365.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 days separate 0000-03-01 from 1970-01-01. For
  // 1970-01-01, era 4 and doe 135080 give 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

struct Civil {
  int64_t year;
  int month, day, hour, minute, second;
};

// The inverse of DaysFromCivil, with the time of day split off first.
Civil CivilFromUnix(int64_t unix) {
  int64_t days = unix / kSecondsPerDay;
  int64_t rem = unix % kSecondsPerDay;
  // Times before 1970 leave a negative remainder. For -1 this gives day -1 and second 86399, which
  // is 1969-12-31T23:59:59.
  if (rem < 0) {
    rem += kSecondsPerDay;
    --days;
  }
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return {y, m, d, static_cast<int>(rem / 3600),
          static_cast<int>(rem % 3600 / 60), static_cast<int>(rem % 60)};
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysIn(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30,
                                  31, 31, 30, 31, 30, 31};
  // The month indexes the table, so callers must have checked that it is 1 to 12.
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

int32_t LocalOffsetAt(int64_t unix) {
  const time_t t = static_cast<time_t>(unix);
  struct tm tm {};
  // If the conversion fails, the local zone is treated as having offset 0.
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return static_cast<int32_t>(tm.tm_gmtoff);
}

// Reads exactly `n` digits at `pos`.
bool Digits(std::string_view s, size_t pos, size_t n, int* out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

// Pads with zeros on the left but never cuts: a longer number is written in full.
void Pad(std::string& out, int64_t v, int width) {
  std::string digits = std::to_string(v);
  if (static_cast<int>(digits.size()) < width) {
    out.append(static_cast<size_t>(width) - digits.size(), '0');
  }
  out += digits;
}

std::string Format(const Time& t, bool with_fraction) {
  const Civil c = CivilFromUnix(t.unix + t.offset);
  std::string out;
  Pad(out, c.year, 4);
  out += '-';
  Pad(out, c.month, 2);
  out += '-';
  Pad(out, c.day, 2);
  out += 'T';
  Pad(out, c.hour, 2);
  out += ':';
  Pad(out, c.minute, 2);
  out += ':';
  Pad(out, c.second, 2);
  if (with_fraction && t.nanos != 0) {
    std::string frac;
    // Nine digits keep the leading zeros: 5000000 becomes "005000000" and is then trimmed to
    // "005". The fraction is not zero here, so trimming stops before the string is empty.
    Pad(frac, t.nanos, 9);
    while (frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  if (t.offset == 0) {
    out += 'Z';
  } else {
    int32_t off = t.offset;
    out += off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    Pad(out, off / 3600, 2);
    out += ':';
    Pad(out, off % 3600 / 60, 2);
  }
  return out;
}

errors::Error TimeError(std::string_view text, std::string_view why) {
  return errors::Error("parsing time " + text::QuoteBytes(text) + ": " + std::string(why));
}

}  // namespace

Time InLocal(int64_t unix, int32_t nanos) {
  return Time{unix, nanos, Zone::kLocal, LocalOffsetAt(unix)};
}

Time Now() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return InLocal(ts.tv_sec, static_cast<int32_t>(ts.tv_nsec));
}

errors::Result<Time> ParseRFC3339(std::string_view s) {
  // 2006-01-02T15:04:05[.frac](Z|+07:00)
  int year, month, day, hour, minute, second;
  // The length test must come before the indexing; 19 characters cover everything up to the
  // seconds.
  if (!Digits(s, 0, 4, &year) || s.size() < 19 || s[4] != '-' ||
      !Digits(s, 5, 2, &month) || s[7] != '-' || !Digits(s, 8, 2, &day) ||
      s[10] != 'T' || !Digits(s, 11, 2, &hour) || s[13] != ':' ||
      !Digits(s, 14, 2, &minute) || s[16] != ':' ||
      !Digits(s, 17, 2, &second)) {
    return errors::Fail(TimeError(s, "not an RFC 3339 date-time"));
  }
  if (month < 1 || month > 12) {
    return errors::Fail(TimeError(s, "month out of range"));
  }
  if (day < 1 || day > DaysIn(year, month)) {
    return errors::Fail(TimeError(s, "day out of range"));
  }
  if (hour > 23) return errors::Fail(TimeError(s, "hour out of range"));
  if (minute > 59) return errors::Fail(TimeError(s, "minute out of range"));
  if (second > 59) return errors::Fail(TimeError(s, "second out of range"));

  size_t pos = 19;
  int32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past the ninth are below a nanosecond and are dropped.
      if (digits < 9) nanos = nanos * 10 + (s[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) {
      return errors::Fail(TimeError(s, "missing fraction digits"));
    }
    // Scales a short fraction to nanoseconds: ".5" reads as 5 and is multiplied by ten eight
    // times, giving 500000000.
    for (size_t i = digits; i < 9; ++i) nanos *= 10;
  }

  const int64_t local_unix =
      DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 +
      minute * 60 + second;
  if (pos < s.size() && s[pos] == 'Z' && pos + 1 == s.size()) {
    return Time{local_unix, nanos, Zone::kUTC, 0};
  }
  int oh, om;
  // The zone must be exactly six characters and end the text. Testing that first keeps the
  // indexing in range and rejects trailing text.
  if (pos + 6 != s.size() || (s[pos] != '+' && s[pos] != '-') ||
      !Digits(s, pos + 1, 2, &oh) || s[pos + 3] != ':' ||
      !Digits(s, pos + 4, 2, &om)) {
    return errors::Fail(TimeError(s, "invalid zone, want Z or +hh:mm"));
  }
  if (oh > 23 || om > 59) {
    return errors::Fail(TimeError(s, "zone offset out of range"));
  }
  int32_t offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
  // A zone east of UTC is ahead of it, so 12:00:00+07:00 is 05:00:00 UTC.
  const int64_t unix = local_unix - offset;
  // The local offset is looked up at the parsed instant, not now, since daylight saving may change
  // it. Text with "Z" has already returned as UTC, even where local time equals UTC.
  if (offset == LocalOffsetAt(unix)) {
    return Time{unix, nanos, Zone::kLocal, offset};
  }
  return Time{unix, nanos, Zone::kFixed, offset};
}

std::string FormatRFC3339(const Time& t) { return Format(t, false); }

std::string FormatRFC3339Nano(const Time& t) { return Format(t, true); }

}  // namespace orva::config::value
