// Not called by this tool: declared for the FFmpeg handle's interface only.
// Supervised FFmpeg processes, their state counters and their output parser.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "errors/errors.h"

namespace orva::process {

// Counters of processes by the state they reached.
struct States {
  std::uint64_t Finished = 0;
  std::uint64_t Starting = 0;
  std::uint64_t Running = 0;
  std::uint64_t Finishing = 0;
  std::uint64_t Failed = 0;
  std::uint64_t Killed = 0;
  bool operator==(const States&) const = default;
};

struct Line {
  std::chrono::system_clock::time_point Timestamp;
  std::string Data;
};

struct Status {
  std::string State;
  process::States States;
  std::string Order;
  std::chrono::nanoseconds Duration{0};
  std::chrono::system_clock::time_point Time;
  double CPU = 0;
  std::uint64_t Memory = 0;
};

class Process {
 public:
  virtual ~Process();
  virtual bool IsRunning() const = 0;
  virtual errors::Status Kill(bool wait) = 0;
  virtual errors::Status Start() = 0;
  virtual process::Status Status() const = 0;
  virtual errors::Status Stop(bool wait) = 0;
};

// Reads a process's output line by line.
class Parser {
 public:
  virtual ~Parser();
  virtual std::vector<Line> Log() const = 0;
  virtual std::uint64_t Parse(const std::string& line) = 0;
  virtual void ResetLog() = 0;
  virtual void ResetStats() = 0;
};

}  // namespace orva::process
