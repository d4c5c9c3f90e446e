/*
 * Turns log entries into key=value lines and writes them to a stream. An entry passes from the
 * writer, which drops it if its level is beyond the threshold, through the formatter, which builds
 * the whole line in memory, to the stream, which takes it in one call. The sync wrapper around the
 * writer serialises entries, and colour is settled once, when the writer is made.
 */
#include "log/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "log/field_json.h"
#include "text/quote.h"

namespace orva::log {
namespace {

constexpr std::string_view kReset = "\x1b[0m";

class fdStream final : public Stream {
 public:
  fdStream(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

  errors::Status Write(std::string_view bytes) override {
    // One write(2) for the line; the loop only finishes a short write or
    // one interrupted by a signal.
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return errors::Fail(errors::SystemError("write", name_, errno));
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }
  int Fd() const override { return fd_; }

 private:
  int fd_;
  std::string name_;
};

// Works from the whole seconds alone and drops the fraction, so no nanosecond count can overflow.
std::string UTCText(const timespec& t) {
  std::tm tm{};
  gmtime_r(&t.tv_sec, &tm);
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(buf, n);
}

std::string_view LevelColor(Level level) {
  switch (level) {
    case Level::Error: return "\x1b[31m\x1b[5m";
    case Level::Warn: return "\x1b[33m";
    case Level::Info: return "\x1b[34m";
    case Level::Debug: return "\x1b[35m";
    // Silent and unnamed levels have no colour, and the formatter then adds no reset sequence
    // either.
    default: return "";
  }
}

std::string RenderValue(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Text: return text::Quote(value.Text());
    case Value::Kind::Error: return text::Quote(value.Err().Message());
    default: {
      auto json = EncodeCompactJSON(value);
      // A value that cannot be encoded shows the encoder's error in quotes in its place, so the
      // entry is still written.
      return json ? *std::move(json) : text::Quote(json.error().Message());
    }
  }
}

class consoleFormatter final : public Formatter {
 public:
  explicit consoleFormatter(bool color) : color_(color) {}

  std::string Bytes(const Event& event) const override { return String(event); }

  std::string String(const Event& event) const override {
    std::string line;
    line.reserve(128);
    WriteKV(line, "ts", UTCText(event.Time));
    // Qualified because the member String hides the function of that name.
    std::string level(::orva::log::String(event.Level));
    const std::string_view color = LevelColor(event.Level);
    if (color_ && !color.empty()) level = std::string(color) + level + std::string(kReset);
    line.push_back(' ');
    WriteKV(line, "level", level);
    line.push_back(' ');
    WriteKV(line, "component", text::Quote(event.Component));
    if (!event.Message.empty()) {
      line.push_back(' ');
      WriteKV(line, "msg", text::Quote(event.Message));
    }
    for (const auto& [key, value] : event.Data) {
      line.push_back(' ');
      WriteKV(line, key, RenderValue(value));
    }
    line.push_back('\n');
    return line;
  }

 private:
  void WriteKV(std::string& line, std::string_view key, std::string_view value) const {
    if (!color_) {
      line.append(key).append("=").append(value);
      return;
    }
    line.append("\x1b[90m").append(key).append("=").append(kReset);
    // The value under the key "error", and under no other, is red as well.
    if (key == "error") {
      line.append("\x1b[31m").append(value).append(kReset);
    } else {
      line.append(value);
    }
  }

  bool color_;
};

class consoleWriter final : public Writer {
 public:
  consoleWriter(std::shared_ptr<Stream> writer, Level level,
                std::shared_ptr<const Formatter> formatter)
      : writer_(std::move(writer)), level_(level), formatter_(std::move(formatter)) {}

  errors::Status Write(const Event& event) override {
    // A smaller number is more severe: with threshold Info (3), Error (1) and Warn (2) pass and
    // Debug (4) does not. Silent is 0 and would pass this comparison, so it needs its own test.
    if (event.Level == Level::Silent || event.Level > level_) return {};
    return writer_->Write(formatter_->Bytes(event));
  }

 private:
  std::shared_ptr<Stream> writer_;
  Level level_;
  std::shared_ptr<const Formatter> formatter_;
};

// NO_COLOR set to anything but the empty text, or a terminal that says it
// understands no escape sequences.
bool NoColorRequested() {
  const char* v = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  return (v != nullptr && *v != '\0') || (term != nullptr && std::string_view(term) == "dumb");
}

}  // namespace

std::shared_ptr<Stream> NewFdStream(int fd, std::string name) {
  return std::make_shared<fdStream>(fd, std::move(name));
}

errors::Status BufferStream::Write(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  contents_.append(bytes);
  return {};
}

std::string BufferStream::Contents() const {
  // Returns a copy made under the lock, so a Write on another thread cannot change the text while
  // it is copied.
  std::lock_guard<std::mutex> lock(mu_);
  return contents_;
}

std::shared_ptr<const Formatter> NewConsoleFormatter(bool color) {
  return std::make_shared<const consoleFormatter>(color);
}

std::shared_ptr<Writer> NewConsoleWriter(std::shared_ptr<Stream> stream, Level level, bool color) {
  // Read the descriptor before stream is moved away below. A stream without one gives -1 and is
  // not coloured. NO_COLOR and TERM count as they are now; later changes do not reach this writer.
  const int fd = stream->Fd();
  const bool use_color = color && fd >= 0 && ::isatty(fd) == 1 && !NoColorRequested();
  return NewSyncWriter(
      std::make_shared<consoleWriter>(std::move(stream), level, NewConsoleFormatter(use_color)));
}

}  // namespace orva::log
