// Not called by this tool: declared for the FFmpeg handle's interface only.
// Reading a running FFmpeg's output: progress, prelude and past reports.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "process/process.h"

namespace orva::ffmpeg::parse {

// Progress of a running FFmpeg; its fields belong to the server's process
// model and are not needed here.
struct Progress {};

struct Report {
  std::chrono::system_clock::time_point CreatedAt;
  std::vector<std::string> Prelude;
  std::vector<process::Line> Log;
};

class Parser {
 public:
  virtual ~Parser();
  virtual std::vector<process::Line> Log() const = 0;
  virtual std::uint64_t Parse(const std::string& line) = 0;
  virtual std::vector<std::string> Prelude() const = 0;
  virtual parse::Progress Progress() const = 0;
  virtual parse::Report Report() const = 0;
  virtual std::vector<parse::Report> ReportHistory() const = 0;
  virtual void ResetLog() = 0;
  virtual void ResetStats() = 0;
};

}  // namespace orva::ffmpeg::parse
