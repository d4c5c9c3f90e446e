// The sampler behind Util. Visible to the component's own tests, which
// point it at fixture directories and drive it with a short interval.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "psutil/psutil.h"

namespace orva::psutil {

struct Options {
  std::string root;                             // cgroup directory
  std::string proc_stat = "/proc/stat";         // host processor times
  std::string proc_cpuinfo = "/proc/cpuinfo";   // physical cores
  std::chrono::nanoseconds interval = std::chrono::seconds(1);
  // Called by the background task after each stored sample, outside the
  // lock. Lets tests follow the task without sleeping.
  std::function<void()> on_sample;
};

// One sample of cumulative processor time. Under a control group with a CPU
// limit only `system` is filled, with the group's usage in nanoseconds.
struct cpuTimesStat {
  double total = 0;
  double system = 0;
  double user = 0;
  double idle = 0;
  double other = 0;

  bool operator==(const cpuTimesStat&) const = default;
};

class util final : public Util {
 public:
  using Clock = std::chrono::system_clock;

  struct Samples {
    cpuTimesStat current;
    Clock::time_point current_time;
    cpuTimesStat previous;
    Clock::time_point previous_time;
  };

  // Detects the control group and its CPU limit, then starts sampling.
  static errors::Result<std::unique_ptr<util>> Make(Options options);
  // Ends the background task; it wakes at once rather than at its next tick.
  ~util() override;

  util(const util&) = delete;
  util& operator=(const util&) = delete;

  errors::Result<double> CPUCounts(bool logical) const override;
  errors::Result<CPUInfoStat> CPUPercent() override;
  errors::Result<DiskUsageStat> DiskUsage(const std::string& path) override;
  errors::Result<std::vector<NetIOCountersStat>> NetIOCounters(
      bool pernic) override;
  errors::Result<std::unique_ptr<psutil::Process>> Process(
      std::int32_t pid) override;
  void Start() override;
  void Stop() override;
  errors::Result<MemoryInfoStat> VirtualMemory() override;

  int cgroupType() const { return cgroupType_; }
  bool hasCgroup() const { return hasCgroup_; }
  std::uint64_t cpuLimit() const { return cpuLimit_; }
  double ncpu() const { return ncpu_; }

  // The latest two samples, read under the lock.
  Samples samples() const;
  // Takes one sample now.
  cpuTimesStat collect() const;
  // Lines of a file below the cgroup directory, each trimmed.
  errors::Result<std::vector<std::string>> readFile(std::string_view name) const;

 private:
  explicit util(Options options);

  int detectCgroup() const;
  void readCPULimit();
  errors::Result<double> readNumber(std::string_view name) const;
  errors::Result<cpuTimesStat> cgroupUsage() const;
  errors::Result<cpuTimesStat> hostTimes() const;
  void tick(std::stop_token stop);

  const Options options_;
  std::uint64_t cpuLimit_ = 0;  // ns of CPU time per second of wall time
  double ncpu_ = 0;
  bool hasCgroup_ = false;
  int cgroupType_ = 0;  // 0 none, 1 or 2 the cgroup version
  std::once_flag startOnce_;

  mutable std::shared_mutex lock_;
  cpuTimesStat statCurrent_;
  Clock::time_point statCurrentTime_;
  cpuTimesStat statPrevious_;
  Clock::time_point statPreviousTime_;

  // Last member: destroyed first, so the task is joined before the fields
  // it writes go away.
  std::jthread stopTicker_;
};

}  // namespace orva::psutil
