/*
 * Works out a CPU count from the affinity mask and the control group's quota. QuotaCPUs reads the
 * process's group paths and hands each to WalkUp, which applies V2Limit or V1Limit to the group
 * and its ancestors; both turn quota and period into whole CPUs with Ceiling. Throughout, 0 means
 * "no limit" and not "no CPUs", so it is left out of each minimum. Usable combines the two sources
 * and keeps the answer.
 */
#include "os/cpus/cpus.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <optional>
#include <string_view>

namespace orva::os::cpus {
namespace {

std::optional<std::string> FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

std::optional<std::int64_t> Integer(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.remove_suffix(1);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole text: "max" fails at its first character and "12x" at the rest.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Whole CPUs for `quota` microseconds of CPU time per `period`; 0 for no
// limit (v1 writes -1, v2 "max") or nonsense.
unsigned Ceiling(std::int64_t quota, std::int64_t period) {
  if (quota <= 0 || period <= 0) return 0;
  // Rounds up without adding to quota first, which could overflow: 150000 over 100000 is 1 plus 1
  // for the remainder, so 2.
  const std::int64_t whole = quota / period + (quota % period != 0 ? 1 : 0);
  // The cap keeps the value within unsigned before the cast.
  return static_cast<unsigned>(std::min<std::int64_t>(whole, 1 << 20));
}

unsigned V2Limit(const std::string& dir) {
  auto line = FirstLine(dir + "/cpu.max");
  if (!line) return 0;
  std::string_view text = *line;
  const std::size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return 0;
  auto quota = Integer(text.substr(0, blank));
  auto period = Integer(text.substr(blank + 1));
  if (!quota || !period) return 0;  // "max" included
  return Ceiling(*quota, *period);
}

unsigned V1Limit(const std::string& dir) {
  auto quota_line = FirstLine(dir + "/cpu.cfs_quota_us");
  auto period_line = FirstLine(dir + "/cpu.cfs_period_us");
  if (!quota_line || !period_line) return 0;
  auto quota = Integer(*quota_line);
  auto period = Integer(*period_line);
  if (!quota || !period) return 0;
  return Ceiling(*quota, *period);
}

// The strictest limit on `mount` + `path` and each ancestor up to `mount`.
// Without a cgroup namespace the path names the group as the host sees it,
// while the mount shows only the container's own subtree: then the mount
// itself is the group.
unsigned WalkUp(const std::string& mount, std::string path, unsigned (*limit)(const std::string&)) {
  std::error_code ec;
  // The error_code overload reports failure as false instead of throwing, so an unreadable path
  // also falls back to the mount.
  if (path != "/" && !std::filesystem::is_directory(mount + path, ec)) path = "/";
  unsigned strictest = 0;
  while (true) {
    const unsigned here = limit(path == "/" ? mount : mount + path);
    if (here != 0 && (strictest == 0 || here < strictest)) strictest = here;
    if (path == "/" || path.empty()) break;
    // For "/a/b" the rounds look at "/a/b", "/a" and "/". A slash at position 0 must give "/",
    // since an empty path would end the walk without that fallback to the root's spelling.
    const std::size_t slash = path.rfind('/');
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
  return strictest;
}

// Compares whole names between commas, so "cpu" is found in "cpu,cpuacct" but not in "cpuacct" or
// "cpuset".
bool NamesController(std::string_view list, std::string_view name) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    if (list.substr(0, comma) == name) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

unsigned QuotaCPUs(const Sources& sources) {
  std::ifstream in(sources.proc_self_cgroup);
  std::string line;
  unsigned strictest = 0;
  auto take = [&](unsigned limit) {
    if (limit != 0 && (strictest == 0 || limit < strictest)) strictest = limit;
  };
  // Lines read "<id>:<controllers>:<path>"; v2's unified line is "0::<path>".
  while (std::getline(in, line)) {
    const std::size_t first = line.find(':');
    // A missing first colon carries npos over to second, so one check covers both.
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string_view controllers = std::string_view(line).substr(first + 1, second - first - 1);
    // Takes all text after the second colon, because a group's path may itself contain colons.
    const std::string path = line.substr(second + 1);
    if (path.empty() || path.front() != '/') continue;
    if (controllers.empty()) {
      take(WalkUp(sources.cgroup_root, path, V2Limit));
    } else if (NamesController(controllers, "cpu")) {
      take(WalkUp(sources.cgroup_root + "/cpu", path, V1Limit));
    }
  }
  return strictest;
}

unsigned AffinityCPUs() {
  // Sets larger than cpu_set_t (over 1024 CPUs) are asked for in steps.
  for (int n = 1024; n <= (1 << 16); n *= 2) {
    // A set too small for the kernel's mask makes the call fail, so the first size that succeeds,
    // from 1024 up to 65536, holds the whole mask.
    cpu_set_t* set = CPU_ALLOC(n);
    if (set == nullptr) break;
    const std::size_t size = CPU_ALLOC_SIZE(n);
    CPU_ZERO_S(size, set);
    if (::sched_getaffinity(0, size, set) == 0) {
      const int count = CPU_COUNT_S(size, set);
      CPU_FREE(set);
      return count > 0 ? static_cast<unsigned>(count) : 1u;
    }
    CPU_FREE(set);
    if (errno != EINVAL) break;
  }
  return 1;
}

unsigned UsableWith(unsigned affinity, const Sources& sources) {
  const unsigned quota = QuotaCPUs(sources);
  unsigned usable = affinity;
  if (quota != 0) usable = std::min(usable, quota);
  return std::max(usable, 1u);
}

unsigned Usable() {
  // Initialised on the first call; later changes to the mask or the quota do not alter the answer.
  static const unsigned usable = UsableWith(AffinityCPUs(), Sources{});
  return usable;
}

}  // namespace orva::os::cpus
