/*
 * Formats one ERROR line into a caller's buffer and writes it with plain write calls.
 * DecideFixedColor has to run earlier, in normal context, because it calls getenv; its answer
 * waits in an atomic flag.
 */
#include "app/migrate/fixed_line.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace orva::app::migrate {
namespace {

// False until DecideFixedColor runs, so an early line is plain.
std::atomic<bool> use_color{false};

constexpr std::string_view kReset = "\x1b[0m";

// Appends to a fixed buffer, dropping what does not fit (the newline has
// room kept for it).
class Line {
 public:
  explicit Line(char* buf) : buf_(buf) {}
  void Put(std::string_view s) {
    // The 1 is the newline's byte: at n_ = 510 a ten-byte text gets one byte in, at 511 none. n_
    // stays at 511 or below, so the subtraction cannot wrap.
    const std::size_t n = std::min(s.size(), kFixedLineSize - 1 - n_);
    std::memcpy(buf_ + n_, s.data(), n);
    n_ += n;
  }
  // Fills from the right with leading zeros: 7 at width 2 gives "07". `width` must not exceed the
  // 8 bytes of `d`, and `value` must not be negative.
  void Digits(int value, int width) {
    char d[8];
    for (int i = width - 1; i >= 0; --i) {
      d[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    Put(std::string_view(d, static_cast<std::size_t>(width)));
  }
  // Call once, last: n_ may then be 512, and the subtraction in Put would wrap.
  std::size_t End() {
    buf_[n_++] = '\n';
    return n_;
  }

 private:
  char* buf_;
  std::size_t n_ = 0;
};

void Key(Line& line, bool color, std::string_view key) {
  if (color) line.Put("\x1b[90m");
  line.Put(key);
  line.Put("=");
  if (color) line.Put(kReset);
}

void Field(Line& line, bool color, std::string_view key, std::string_view value) {
  line.Put(" ");
  Key(line, color, key);
  line.Put("\"");
  line.Put(value);
  line.Put("\"");
}

// UTC calendar time of `t`. gmtime_r takes glibc's time-zone lock, which a
// signal may have interrupted the holder of, so the days are counted here
// (the proleptic Gregorian calendar, from the days since 1970-01-01).
struct Civil {
  int year, month, day, hour, minute, second;
};

Civil CivilOf(std::time_t t) {
  long long days = t / 86400;
  long long secs = t % 86400;
  // Division truncates towards zero: t = -1 gives day 0, second -1, which becomes day -1, second
  // 86399.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // Counts from 0000-03-01, so that a leap day falls at the end of its year. Day 0 gives z =
  // 719468, era 4, doe 135080, yoe 369, doy 306, mp 10: January 1, and the year 369 + 1600 + 1 =
  // 1970.
  const long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return Civil{static_cast<int>(year), static_cast<int>(month), static_cast<int>(day),
               static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
               static_cast<int>(secs % 60)};
}

}  // namespace

std::size_t FixedErrorLine(std::time_t now, bool color, std::string_view msg,
                           std::initializer_list<FixedField> fields, char* buf) {
  const Civil c = CivilOf(now);
  Line line(buf);
  Key(line, color, "ts");
  line.Digits(c.year, 4);
  line.Put("-");
  line.Digits(c.month, 2);
  line.Put("-");
  line.Digits(c.day, 2);
  line.Put("T");
  line.Digits(c.hour, 2);
  line.Put(":");
  line.Digits(c.minute, 2);
  line.Put(":");
  line.Digits(c.second, 2);
  line.Put("Z ");
  Key(line, color, "level");
  if (color) line.Put("\x1b[31m\x1b[5m");
  line.Put("ERROR");
  if (color) line.Put(kReset);
  line.Put(" ");
  Key(line, color, "component");
  line.Put("\"Migration\"");
  Field(line, color, "msg", msg);
  // The fields every line of the run carries, in their place by key.
  constexpr FixedField kRun[] = {{"from", "ffmpeg4"}, {"to", "ffmpeg5"}};
  const FixedField* run = kRun;
  const FixedField* const run_end = kRun + 2;
  // A merge of two lists sorted by key: "error" goes before "from", "path" between "from" and
  // "to". Fields out of order would misplace the run's own.
  for (const FixedField& f : fields) {
    for (; run != run_end && run->key < f.key; ++run) Field(line, color, run->key, run->value);
    Field(line, color, f.key, f.value);
  }
  for (; run != run_end; ++run) Field(line, color, run->key, run->value);
  return line.End();
}

void DecideFixedColor() {
  const char* no_color = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  // An empty NO_COLOR counts as unset.
  use_color.store(::isatty(2) == 1 && (no_color == nullptr || *no_color == '\0') &&
                  (term == nullptr || std::string_view(term) != "dumb"));
}

bool FixedColor() { return use_color.load(); }

void WriteToStderr(const char* buf, std::size_t n) {
  // An interrupted write is tried again; another error drops the rest, as there is nowhere left to
  // report it.
  for (std::size_t done = 0; done < n;) {
    const ssize_t w = ::write(2, buf + done, n - done);
    if (w > 0) {
      done += static_cast<std::size_t>(w);
    } else if (w < 0 && errno != EINTR) {
      break;
    }
  }
}

}  // namespace orva::app::migrate
