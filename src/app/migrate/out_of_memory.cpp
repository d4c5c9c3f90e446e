#include "app/migrate/out_of_memory.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "os/interrupt/interrupt.h"

namespace orva::app::migrate {
namespace {

// Decided at start, as the console output decides it, since nothing may be
// looked up once memory is gone.
std::atomic<bool> use_color{false};
std::atomic<bool> ending{false};

constexpr std::string_view kReset = "\x1b[0m";

// Appends to a fixed buffer; the line's parts are bounded by construction.
class Line {
 public:
  explicit Line(char* buf) : buf_(buf) {}
  void Put(std::string_view s) {
    std::memcpy(buf_ + n_, s.data(), s.size());
    n_ += s.size();
  }
  void Digits(int value, int width) {
    for (int i = width - 1; i >= 0; --i) {
      buf_[n_ + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    n_ += static_cast<std::size_t>(width);
  }
  std::size_t size() const { return n_; }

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

void OnOutOfMemory() {
  // A second thread out of memory at the same time waits for the first to
  // end the process.
  if (ending.exchange(true)) {
    for (;;) ::pause();
  }
  orva::os::interrupt::CleanUp();
  char buf[kOutOfMemoryLineSize];
  const std::size_t n = OutOfMemoryLine(std::time(nullptr), use_color.load(), buf);
  for (std::size_t done = 0; done < n;) {
    const ssize_t w = ::write(2, buf + done, n - done);
    if (w > 0) {
      done += static_cast<std::size_t>(w);
    } else if (w < 0 && errno != EINTR) {
      break;
    }
  }
  ::_exit(1);
}

}  // namespace

std::size_t OutOfMemoryLine(std::time_t now, bool color, char* buf) {
  std::tm tm{};
  gmtime_r(&now, &tm);
  Line line(buf);
  Key(line, color, "ts");
  line.Digits(tm.tm_year + 1900, 4);
  line.Put("-");
  line.Digits(tm.tm_mon + 1, 2);
  line.Put("-");
  line.Digits(tm.tm_mday, 2);
  line.Put("T");
  line.Digits(tm.tm_hour, 2);
  line.Put(":");
  line.Digits(tm.tm_min, 2);
  line.Put(":");
  line.Digits(tm.tm_sec, 2);
  line.Put("Z ");
  Key(line, color, "level");
  if (color) line.Put("\x1b[31m\x1b[5m");
  line.Put("ERROR");
  if (color) line.Put(kReset);
  line.Put(" ");
  Key(line, color, "component");
  line.Put("\"Migration\" ");
  Key(line, color, "msg");
  line.Put("\"Out of memory\" ");
  // The fields every line of the run carries.
  Key(line, color, "from");
  line.Put("\"ffmpeg4\" ");
  Key(line, color, "to");
  line.Put("\"ffmpeg5\"\n");
  return line.size();
}

void InstallOutOfMemoryHandler() {
  const char* no_color = std::getenv("NO_COLOR");
  use_color.store(::isatty(2) == 1 && (no_color == nullptr || *no_color == '\0'));
  std::set_new_handler(OnOutOfMemory);
}

}  // namespace orva::app::migrate
