/*
 * Samples processor time on a background thread and keeps the two latest readings with their
 * times. Make probes the control-group directory, reads its CPU limit, settles the processor count
 * and starts the thread last. Each tick calls collect, which prefers the group's usage when a
 * limit is set, then the host's counters, then a reading made from the clock. lock_ guards the
 * samples; the group type, limit and processor count are written before the thread starts and only
 * read afterwards.
 */
#include "psutil/util.h"

#include <charconv>
#include <cmath>
#include <condition_variable>
#include <ctime>

#include "io/file/file.h"
#include "psutil/host.h"
#include "psutil/lines.h"

namespace orva::psutil {
namespace {

// Control-group files are read this many bytes at a time: the sampler
// reads one a second, and this is the read size it is held to.
constexpr std::size_t kReadChunk = 20148;

constexpr const char* kV1Files[] = {
    "cpu/cpu.cfs_quota_us", "cpu/cpu.cfs_period_us", "cpuacct/cpuacct.usage",
    "memory/memory.limit_in_bytes", "memory/memory.usage_in_bytes"};
constexpr const char* kV2Files[] = {"cpu.max", "cpu.stat", "memory.max",
                                    "memory.current"};

// A decimal floating-point number making up all of `text`.
errors::Result<double> ParseFloat(std::string_view text) {
  // from_chars takes a leading minus but no plus, so the plus is dropped first. The check on end
  // then refuses trailing text such as "12x".
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
    return errors::Fail("invalid number \"" + std::string(text) + "\"");
  }
  return value;
}

// CPUPercent, DiskUsage, NetIOCounters, Process and VirtualMemory fail with this error whatever
// their arguments.
errors::Error NotImplemented() { return errors::Error("not implemented"); }

}  // namespace

util::util(Options options) : options_(std::move(options)) {}

util::~util() = default;

errors::Result<std::unique_ptr<util>> util::Make(Options options) {
  std::unique_ptr<util> u(new util(std::move(options)));
  u->cgroupType_ = u->detectCgroup();
  u->hasCgroup_ = u->cgroupType_ != 0;
  if (u->hasCgroup_) u->readCPULimit();
  // Still 0 when no limit was found, which also makes CPUCounts pass over the group and ask the
  // host.
  if (u->ncpu_ == 0) {
    u->ncpu_ = ORVA_TRY(u->CPUCounts(true));
  }
  // Has to come last: the thread reads hasCgroup_, cgroupType_ and cpuLimit_ without a lock.
  u->Start();
  return u;
}

errors::Result<std::vector<std::string>> util::readFile(
    std::string_view name) const {
  const std::string text =
      ORVA_TRY(io::file::ReadSystemFile(options_.root + "/" + std::string(name), kReadChunk));
  return SplitTrimmed(text);
}

errors::Result<double> util::readNumber(std::string_view name) const {
  const std::vector<std::string> lines = ORVA_TRY(readFile(name));
  // Only the first line counts; a closing line break leaves an empty piece behind it.
  return ParseFloat(lines.front());
}

int util::detectCgroup() const {
  auto opens = [this](const std::string& name) {
    return io::file::Opens(options_.root + "/" + name);
  };
  if (!opens(".")) return 0;
  // One file that opens is enough to decide, and the first list wins when files of both are there.
  for (const char* f : kV1Files) {
    if (opens(f)) return 1;
  }
  for (const char* f : kV2Files) {
    if (opens(f)) return 2;
  }
  return 0;
}

void util::readCPULimit() {
  double quota = 0;
  double period = 0;
  if (cgroupType_ == 1) {
    auto q = readNumber("cpu/cpu.cfs_quota_us");
    if (!q || !(*q > 0)) return;  // -1 means unlimited
    auto p = readNumber("cpu/cpu.cfs_period_us");
    if (!p) return;
    quota = *q;
    period = *p;
  } else {
    auto lines = readFile("cpu.max");
    if (!lines) return;
    const std::string& line = lines->front();
    if (line.starts_with("max")) return;
    std::size_t blank = line.find(' ');
    // Exactly one blank is accepted, as in "50000 100000", quota before period.
    if (blank == std::string::npos || line.find(' ', blank + 1) != std::string::npos) {
      return;
    }
    auto q = ParseFloat(std::string_view(line).substr(0, blank));
    auto p = ParseFloat(std::string_view(line).substr(blank + 1));
    if (!q || !p) return;
    quota = *q;
    period = *p;
  }
  // A zero or negative period or quota would divide by zero or give a
  // negative limit; such a group is treated as unlimited.
  if (!(quota > 0) || !(period > 0)) return;
  // Microseconds of processor time allowed per second: a quota of 50000 in a period of 100000
  // gives 500000, so cpuLimit_ becomes 500,000,000 nanoseconds and ncpu_ 0.5.
  double per_second = 1'000'000.0 / period * quota;
  // Below 1.8e16 the product with 1000 stays under 1.8e19, which still fits in 64 unsigned bits.
  if (!std::isfinite(per_second) || per_second >= 1.8e16) return;
  cpuLimit_ = static_cast<std::uint64_t>(per_second) * 1000;
  ncpu_ = quota / period;
}

errors::Result<double> util::CPUCounts(bool logical) const {
  if (hasCgroup_ && ncpu_ > 0) return ncpu_;
  const int n = ORVA_TRY(logical ? host::LogicalCount()
                                 : host::PhysicalCount(options_.proc_cpuinfo));
  return static_cast<double>(n);
}

errors::Result<cpuTimesStat> util::cgroupUsage() const {
  cpuTimesStat s;
  if (cgroupType_ == 1) {
    s.system = ORVA_TRY(readNumber("cpuacct/cpuacct.usage"));
    return s;
  }
  const std::vector<std::string> lines = ORVA_TRY(readFile("cpu.stat"));
  std::string_view line = lines.front();
  constexpr std::string_view kKey = "usage_usec";
  if (!line.starts_with(kKey)) return errors::Fail("cpu.stat: no usage_usec");
  line.remove_prefix(kKey.size());
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    line.remove_prefix(1);
  }
  double usec = 0;
  auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), usec);
  if (ec != std::errc()) return errors::Fail("cpu.stat: invalid usage_usec");
  // Microseconds become nanoseconds, the unit cpuacct.usage already has: 2500 gives 2,500,000.
  s.system = usec * 1000;
  return s;
}

errors::Result<cpuTimesStat> util::hostTimes() const {
  const host::Times t = ORVA_TRY(host::CPUTimes(options_.proc_stat));
  cpuTimesStat s;
  s.total = t.user + t.nice + t.system + t.idle + t.iowait + t.irq +
            t.softirq + t.steal + t.guest + t.guest_nice;
  s.system = t.system;
  s.user = t.user;
  s.idle = t.idle;
  // What remains is the sum of nice, iowait, irq, softirq, steal and the two guest columns.
  s.other = s.total - s.system - s.user - s.idle;
  return s;
}

cpuTimesStat util::collect() const {
  if (hasCgroup_ && cpuLimit_ != 0) {
    if (auto s = cgroupUsage()) return *s;
  }
  if (auto s = hostTimes()) return *s;
  // Without any reading, let total and idle advance together so that a
  // usage computed from two samples comes out as zero.
  cpuTimesStat s;
  s.total = static_cast<double>(std::time(nullptr));
  s.idle = s.total;
  return s;
}

util::Samples util::samples() const {
  // All four values are copied under one lock, so a reader cannot pair a new sample with an old
  // time.
  std::shared_lock read(lock_);
  return {statCurrent_, statCurrentTime_, statPrevious_, statPreviousTime_};
}

void util::Start() {
  std::call_once(startOnce_, [this] {
    // Destroying the jthread requests the stop that tick waits for and then joins the thread.
    stopTicker_ = std::jthread([this](std::stop_token stop) { tick(stop); });
  });
}

void util::tick(std::stop_token stop) {
  std::mutex wait_mutex;
  std::condition_variable_any wake;  // woken by the stop request
  auto next = std::chrono::steady_clock::now() + options_.interval;
  while (true) {
    {
      std::unique_lock wait(wait_mutex);
      // The predicate is never true, so the wait ends only at the deadline or on a stop request.
      // The local mutex guards no data; the wait merely needs one.
      wake.wait_until(wait, stop, next, [] { return false; });
    }
    if (stop.stop_requested()) return;
    Clock::time_point at = Clock::now();
    // Collected before lock_ is taken, so slow file reads do not hold up readers of the samples.
    cpuTimesStat sample = collect();
    {
      std::unique_lock write(lock_);
      // The current values move to the previous ones before being overwritten; the other order
      // would leave two equal samples.
      statPrevious_ = statCurrent_;
      statCurrent_ = sample;
      statPreviousTime_ = statCurrentTime_;
      statCurrentTime_ = at;
    }
    // Runs after lock_ is released, so the callback can read the samples without a deadlock.
    if (options_.on_sample) options_.on_sample();
    // Like a ticker, skip ticks that a slow sample made us miss.
    next += options_.interval;
    // With a 1 s interval, a tick due at 10 whose sample ends at 12.5 is followed by one at 13; 11
    // and 12 are dropped. The interval must be positive, or the loop would not end.
    auto now = std::chrono::steady_clock::now();
    while (next <= now) next += options_.interval;
  }
}

errors::Result<CPUInfoStat> util::CPUPercent() {
  return errors::Fail(NotImplemented());
}
errors::Result<DiskUsageStat> util::DiskUsage(const std::string&) {
  return errors::Fail(NotImplemented());
}
errors::Result<std::vector<NetIOCountersStat>> util::NetIOCounters(bool) {
  return errors::Fail(NotImplemented());
}
errors::Result<std::unique_ptr<psutil::Process>> util::Process(std::int32_t) {
  return errors::Fail(NotImplemented());
}
// Does not end the sampling, which goes on until the object is destroyed.
void util::Stop() {}
errors::Result<MemoryInfoStat> util::VirtualMemory() {
  return errors::Fail(NotImplemented());
}

errors::Result<std::unique_ptr<Util>> New(const std::string& root) {
  Options options;
  options.root = root;
  return std::unique_ptr<Util>(ORVA_TRY(util::Make(std::move(options))));
}

std::unique_ptr<Util> DefaultUtil;

// DefaultUtil is assigned without a lock, so this has to finish before other threads look at it.
void StartDefault() {
  auto u = New("/sys/fs/cgroup");
  if (u) DefaultUtil = std::move(*u);
}

}  // namespace orva::psutil
