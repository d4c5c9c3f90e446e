// How many processors this process may really use: the CPUs of its
// affinity mask, lowered by a control group's CPU quota. Worker pools size
// themselves from it, so that a container pinned to two cores (taskset,
// cpuset) or given one CPU's worth of time (a quota) does not get eight
// threads fighting over it.
#pragma once

#include <string>

namespace orva::os::cpus {

// Where the control-group facts are read; tests point them at fixtures.
struct Sources {
  std::string proc_self_cgroup = "/proc/self/cgroup";
  std::string cgroup_root = "/sys/fs/cgroup";
};

// The whole CPUs that the strictest CPU quota on the process's control
// group and its ancestors allows, rounded up (a quota of 1.5 CPUs gives 2);
// 0 when no quota applies or none can be read. Reads cgroup v2 ("cpu.max")
// and v1 ("cpu.cfs_quota_us" over "cpu.cfs_period_us").
unsigned QuotaCPUs(const Sources& sources);

// CPUs in the process's affinity mask; at least 1.
unsigned AffinityCPUs();

// The smaller of `affinity` and the quota of `sources`; at least 1.
unsigned UsableWith(unsigned affinity, const Sources& sources);

// UsableWith(AffinityCPUs(), Sources{}), worked out once per process.
unsigned Usable();

}  // namespace orva::os::cpus
