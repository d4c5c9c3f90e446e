#include "os/user/self.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace orva::os::user {
namespace {

// One line of a uid map: `count` ids from `inside` are the parent's ids
// from `outside`.
struct Range {
  unsigned long inside = 0, outside = 0, count = 0;
};

// The uid map of this process, or nothing when it cannot be read (no
// procfs): then the process counts as being in the host's namespace.
std::optional<std::vector<Range>> UidMap() {
  std::FILE* f = std::fopen("/proc/self/uid_map", "re");
  if (f == nullptr) return std::nullopt;
  std::vector<Range> map;
  Range r;
  while (std::fscanf(f, "%lu %lu %lu", &r.inside, &r.outside, &r.count) == 3) map.push_back(r);
  std::fclose(f);
  return map;
}

}  // namespace

Self Current() {
  Self self;
  self.uid = ::geteuid();
  self.gid = ::getegid();
  if (self.uid != 0) return self;
  const auto map = UidMap();
  self.root = !map;
  if (map) {
    for (const Range& r : *map) {
      if (r.inside == 0 && r.outside == 0 && r.count > 0) self.root = true;
    }
  }
  return self;
}

bool Mapped(uid_t uid) {
  // The map of a process never changes once it runs.
  static const auto map = UidMap();
  if (!map) return true;
  for (const Range& r : *map) {
    if (uid >= r.inside && uid - r.inside < r.count) return true;
  }
  return false;
}

bool InOwnGroups(gid_t gid) {
  if (gid == ::getegid()) return true;
  const int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(n));
  const int got = ::getgroups(n, groups.data());
  if (got < 0) return false;
  groups.resize(static_cast<std::size_t>(got));
  return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

}  // namespace orva::os::user
