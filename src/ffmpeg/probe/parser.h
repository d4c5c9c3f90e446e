// Not called by this tool: declared for the FFmpeg handle's interface only.
// Reading the output of an FFmpeg media probe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "process/process.h"

namespace orva::ffmpeg::probe {

// The probe result; its fields belong to the server's process model and are
// not needed here.
struct Probe {};

class Parser {
 public:
  virtual ~Parser();
  virtual std::vector<process::Line> Log() const = 0;
  virtual std::uint64_t Parse(const std::string& line) = 0;
  virtual probe::Probe Probe() const = 0;
  virtual void ResetLog() = 0;
  virtual void ResetStats() = 0;
};

}  // namespace orva::ffmpeg::probe
