// The console output: one key=value line per entry, optionally coloured
// with terminal escape sequences.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "errors/errors.h"
#include "log/level.h"
#include "log/logger.h"

namespace orva::log {

// A byte stream that lines are written to.
class Stream {
 public:
  virtual ~Stream() = default;
  // Writes all of `bytes`.
  virtual errors::Status Write(std::string_view bytes) = 0;
  // The file descriptor behind the stream, or -1 when it is none.
  virtual int Fd() const { return -1; }
};

// A stream over an open file descriptor, which it does not own. `name`
// appears in write errors ("write /dev/stderr: broken pipe").
std::shared_ptr<Stream> NewFdStream(int fd, std::string name);

// A stream that collects everything written to it in memory.
class BufferStream final : public Stream {
 public:
  errors::Status Write(std::string_view bytes) override;
  std::string Contents() const;

 private:
  mutable std::mutex mu_;
  std::string contents_;
};

// Renders an entry as one line.
class Formatter {
 public:
  virtual ~Formatter() = default;
  virtual std::string Bytes(const Event& event) const = 0;
  virtual std::string String(const Event& event) const = 0;
};

// The key=value line layout: ts, level, component, msg (when not empty),
// then the fields sorted by key; with `color`, escape sequences are added.
std::shared_ptr<const Formatter> NewConsoleFormatter(bool color);

// A writer of the entries at `level` or more severe to `stream`, one whole
// line per write, serialised by NewSyncWriter. Colour is used only when
// asked for, the stream is a terminal, NO_COLOR is unset or empty, and TERM
// is not "dumb".
std::shared_ptr<Writer> NewConsoleWriter(std::shared_ptr<Stream> stream, Level level, bool color);

}  // namespace orva::log
