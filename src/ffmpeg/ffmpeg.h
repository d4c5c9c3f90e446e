// The FFmpeg handle: the program's one point of contact with the configured
// FFmpeg executable. Creating it resolves the executable and probes it once;
// the capabilities found then are handed out as copies.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "ffmpeg/parse/parser.h"
#include "ffmpeg/probe/parser.h"
#include "ffmpeg/skills/skills.h"
#include "ffmpeg/validator.h"
#include "log/logger.h"
#include "net/portrange.h"
#include "os/user/principal.h"
#include "os/user/self.h"
#include "process/process.h"
#include "session/collector.h"

namespace orva::ffmpeg {

// What a supervised FFmpeg process is started with.
struct ProcessConfig {
  bool Reconnect = false;
  std::chrono::nanoseconds ReconnectDelay{0};
  std::chrono::nanoseconds StaleTimeout{0};
  std::vector<std::string> Command;
  std::shared_ptr<process::Parser> Parser;
  log::LoggerPtr Logger;
  std::function<void()> OnExit;
  std::function<void()> OnStart;
  std::function<void(const std::string& from, const std::string& to)> OnStateChange;
};

// The argument of New. Only Binary is needed; absent collaborators get
// defaults.
struct HandleConfig {
  // The executable as configured: a path, or a bare name looked up in PATH.
  std::string Binary;
  // A process limit for the server; not used by the handle.
  std::int64_t MaxProcesses = 0;
  std::int64_t LogLines = 0;
  std::int64_t HistoryLength = 0;
  ValidatorPtr ValidatorIn;
  ValidatorPtr ValidatorOut;
  std::shared_ptr<net::Portranger> Portrange;
  std::shared_ptr<session::Collector> Collector;
  // Who controls the setting that named Binary (root alone for the
  // command line and root's own environment) and what this process is:
  // together they decide who FFmpeg runs as, or that it is not run.
  os::user::Controllers BinaryControllers;
  os::user::Self Self = os::user::Current();
};

class FFmpeg {
 public:
  virtual ~FFmpeg();
  virtual errors::Result<int> GetPort() = 0;
  virtual errors::Result<std::unique_ptr<process::Process>> New(const ProcessConfig& config) = 0;
  virtual std::unique_ptr<probe::Parser> NewProbeParser(log::LoggerPtr logger) const = 0;
  virtual std::unique_ptr<parse::Parser> NewProcessParser(log::LoggerPtr logger,
                                                          const std::string& id,
                                                          const std::string& reference) const = 0;
  virtual void PutPort(int port) = 0;
  virtual errors::Status ReloadSkills() = 0;
  // A copy of the capabilities probed at creation; runs nothing.
  virtual skills::Skills Skills() const = 0;
  // The executable as found (the path it runs by), for messages.
  virtual std::string Binary() const = 0;
  virtual process::States States() const = 0;
  virtual bool ValidateInputAddress(const std::string& address) const = 0;
  virtual bool ValidateOutputAddress(const std::string& address) const = 0;
};

// Resolves config.Binary, decides who it runs as (os::exec::Prepare), fills
// in the defaults and probes the executable, every probe run starting the
// same checked file. Fails with "invalid ffmpeg binary given: <cause>" when
// the executable is not found, may not be run ("refusing to run <path> as
// root: ...") or its version cannot be read; no handle is returned then.
errors::Result<std::unique_ptr<FFmpeg>> New(const HandleConfig& config);

}  // namespace orva::ffmpeg
