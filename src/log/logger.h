// Structured logging. A root logger (New) carries a component name and an
// output; every operation on it starts an Event, a log entry under
// construction, to which fields, an error and a level are attached. Log
// stamps time, caller and message on a copy of the entry and hands the copy
// to the root logger's output. Loggers and entries never change once made
// and may be shared between threads.
//
//   auto root = orva::log::New("Migration")->WithOutput(
//       orva::log::NewConsoleWriter(orva::log::NewFdStream(2, "/dev/stderr"),
//                                   orva::log::Level::Info, true));
//   auto logger = root->WithFields({{"from", "ffmpeg4"}, {"to", "ffmpeg5"}});
//   logger->Info()->WithField("backup", path)->Log("Backup created");
//   logger->Error()->WithError(err)->Log("Loading configuration failed");
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

#include "errors/errors.h"
#include "log/level.h"
#include "log/value.h"

namespace orva::log {

class Event;
class Logger;
using LoggerPtr = std::shared_ptr<const Logger>;

// Receives finished entries.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual errors::Status Write(const Event& event) = 0;
};

// The format text of Log together with the place it was called from. It is
// made implicitly from the format argument, so the location is the caller's.
struct LogFormat {
  template <class S>
    requires std::convertible_to<const S&, std::string_view>
  LogFormat(const S& format, std::source_location where = std::source_location::current())
      : text(format), where(where) {}

  std::string_view text;
  std::source_location where;
};

class Logger {
 public:
  virtual ~Logger() = default;

  // A copy of the entry at level DEBUG, ERROR or INFO.
  virtual LoggerPtr Debug() const = 0;
  virtual LoggerPtr Error() const = 0;
  virtual LoggerPtr Info() const = 0;
  // At level WARN: what is not a failure but would be lost or is ignored.
  virtual LoggerPtr Warn() const = 0;

  // Emits the entry. Without arguments the message is `format` verbatim;
  // with arguments it is Sprintf(format, args). An entry without a level
  // is emitted at DEBUG.
  template <class... Args>
  void Log(LogFormat format, const Args&... args) const {
    const std::array<Value, sizeof...(Args)> values{Value(args)...};
    Emit(format.text, format.where, values);
  }

  // The field "error" holding the error; an absent error is a missing value.
  virtual LoggerPtr WithError(std::optional<errors::Error> err) const = 0;
  virtual LoggerPtr WithField(std::string key, Value value) const = 0;
  // Adds the fields, replacing existing keys. Callable values are refused
  // with a note; a batch that would take the entry above 1024 fields is
  // dropped as a whole.
  virtual LoggerPtr WithFields(const Fields& fields) const = 0;
  // On a root logger: a copy that writes to `output`. The receiver keeps
  // its own output. On an entry: the entry itself.
  virtual LoggerPtr WithOutput(std::shared_ptr<Writer> output) const = 0;
  // Emits one entry whose message is `bytes` with surrounding white space
  // removed, so that a logger can serve as a byte sink. Always returns the
  // full count.
  virtual errors::Result<std::size_t> Write(std::string_view bytes) const = 0;

  // The part of Log behind the argument packing.
  virtual void Emit(std::string_view format, std::source_location where,
                    std::span<const Value> args) const = 0;
};

// A root logger with the given component, no output and no topics.
LoggerPtr New(std::string component);

// A writer that serialises the calls of `writer`, so that entries from
// several threads never interleave.
std::shared_ptr<Writer> NewSyncWriter(std::shared_ptr<Writer> writer);

// The most fields an entry carries.
inline constexpr std::size_t kMaxFields = 1024;

class logger;

// A log entry. Writers receive the emitted copy, with Time, Caller and
// Message set and a level other than 0.
class Event final : public Logger, public std::enable_shared_from_this<Event> {
 public:
  explicit Event(std::shared_ptr<const logger> root);

  std::chrono::system_clock::time_point Time{};
  ::orva::log::Level Level = ::orva::log::Level::Silent;
  std::string Component;
  // "file:line" of the code that called Log.
  std::string Caller;
  std::string Message;
  Fields Data;

  // Notes on refused fields, ", "-separated.
  const std::string& Err() const { return err_; }

  LoggerPtr Debug() const override;
  LoggerPtr Error() const override;
  LoggerPtr Info() const override;
  LoggerPtr Warn() const override;
  LoggerPtr WithError(std::optional<errors::Error> err) const override;
  LoggerPtr WithField(std::string key, Value value) const override;
  LoggerPtr WithFields(const Fields& fields) const override;
  LoggerPtr WithOutput(std::shared_ptr<Writer> output) const override;
  errors::Result<std::size_t> Write(std::string_view bytes) const override;
  void Emit(std::string_view format, std::source_location where,
            std::span<const Value> args) const override;

 private:
  std::shared_ptr<Event> WithLevel(::orva::log::Level level) const;

  // The root logger this entry derives from; empty on an emitted copy.
  std::shared_ptr<const logger> logger_;
  std::string err_;
};

}  // namespace orva::log
