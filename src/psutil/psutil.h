// Host CPU usage sampler. One instance, DefaultUtil, is made at program
// start and samples the processor time of the host (or of the control group
// the program runs in) once a second for the life of the process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "errors/errors.h"

namespace orva::psutil {

struct CPUInfoStat {
  double System = 0;
  double User = 0;
  double Idle = 0;
  double Other = 0;
};

struct MemoryInfoStat {
  std::uint64_t Total = 0;
  std::uint64_t Available = 0;
  std::uint64_t Used = 0;
};

struct DiskUsageStat {
  std::string Path;
  std::uint64_t Total = 0;
  std::uint64_t Free = 0;
  std::uint64_t Used = 0;
};

struct NetIOCountersStat {
  std::string Name;
  std::uint64_t BytesSent = 0;
  std::uint64_t BytesRecv = 0;
};

// A watched process. Nothing in this program creates one.
class Process {
 public:
  virtual ~Process() = default;
  virtual errors::Result<CPUInfoStat> CPUPercent() = 0;
  virtual void Stop() = 0;
  virtual errors::Result<std::uint64_t> VirtualMemory() = 0;
};

class Util {
 public:
  virtual ~Util() = default;
  // Processors the program may use: the control group's CPU limit (which
  // may be fractional) when there is one, else the host's processor count,
  // logical or physical.
  virtual errors::Result<double> CPUCounts(bool logical) const = 0;
  virtual errors::Result<CPUInfoStat> CPUPercent() = 0;
  virtual errors::Result<DiskUsageStat> DiskUsage(const std::string& path) = 0;
  virtual errors::Result<std::vector<NetIOCountersStat>> NetIOCounters(
      bool pernic) = 0;
  virtual errors::Result<std::unique_ptr<psutil::Process>> Process(
      std::int32_t pid) = 0;
  // Starts the once-a-second background sampling; later calls do nothing.
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual errors::Result<MemoryInfoStat> VirtualMemory() = 0;
};

// A started sampler for the cgroup directory `root` ("/sys/fs/cgroup").
// Fails only when the host's processor count cannot be learnt.
errors::Result<std::unique_ptr<Util>> New(const std::string& root);

// The program-wide sampler; empty until StartDefault ran, and empty after
// it when the sampler could not be made.
extern std::unique_ptr<Util> DefaultUtil;

// Creates DefaultUtil for "/sys/fs/cgroup". A failure leaves it empty: the
// program works the same without a sampler.
void StartDefault();

}  // namespace orva::psutil
