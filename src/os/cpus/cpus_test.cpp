/*
 * Checks the CPU count against made-up control-group trees and against the real affinity mask.
 * QuotaOf writes a Tree into a temporary directory and points Sources at it, so the quota cases do
 * not depend on the machine they run on. The affinity test does: it narrows the calling thread's
 * own mask for a moment and then puts it back.
 */
#include "os/cpus/cpus.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "testing/support/files.h"
#include "testing/support/temp_dir.h"

namespace orva::os::cpus {
namespace {

namespace support = orva::testing::support;

// A control-group tree: `files` are paths below the root with their text,
// `self` the process's /proc/self/cgroup.
struct Tree {
  std::string self;
  std::vector<std::pair<std::string, std::string>> files;
};

unsigned QuotaOf(const Tree& tree) {
  support::ScopedTempDir dir;
  Sources sources{dir.path() + "/self", dir.path() + "/cg"};
  support::WriteFile(sources.proc_self_cgroup, tree.self);
  // Made even for a tree without files, so that the case lacks only the quota file and not the
  // root.
  std::filesystem::create_directories(sources.cgroup_root);
  for (const auto& [name, text] : tree.files) {
    const std::string path = sources.cgroup_root + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    support::WriteFile(path, text);
  }
  return QuotaCPUs(sources);
}

TEST(QuotaCPUsTest, ReadsTheStrictestQuotaRoundedUp) {
  struct Case {
    const char* name;
    Tree tree;
    unsigned want;
  };
  // In the ancestor case "/a/b" allows 4 CPUs and "/a" allows 2, so 2 wins. "/host/view" has no
  // directory in the tree, so the root's own 300000 over 100000 gives 3.
  const Case cases[] = {
      {"v2 no limit", {"0::/\n", {{"cpu.max", "max 100000\n"}}}, 0},
      {"v2 one and a half CPUs", {"0::/\n", {{"cpu.max", "150000 100000\n"}}}, 2},
      {"v2 exactly one", {"0::/\n", {{"cpu.max", "100000 100000\n"}}}, 1},
      {"v2 an ancestor is stricter",
       {"0::/a/b\n", {{"a/cpu.max", "200000 100000\n"}, {"a/b/cpu.max", "400000 100000\n"}}},
       2},
      {"v2 a group not under the mount is the mount",
       {"0::/host/view\n", {{"cpu.max", "300000 100000\n"}}},
       3},
      {"v1 cpu controller",
       {"4:memory:/\n2:cpu,cpuacct:/\n", {{"cpu/cpu.cfs_quota_us", "50000\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}}},
       1},
      {"v1 unlimited", {"2:cpu:/\n", {{"cpu/cpu.cfs_quota_us", "-1\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}}}, 0},
      {"v1 cpuacct alone is not cpu",
       {"2:cpuacct:/\n", {{"cpu/cpu.cfs_quota_us", "50000\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}}},
       0},
      {"zero period", {"0::/\n", {{"cpu.max", "100000 0\n"}}}, 0},
      {"garbage", {"0::/\n", {{"cpu.max", "lots\n"}}}, 0},
      {"no files", {"0::/\n", {}}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(QuotaOf(c.tree), c.want) << c.name;
}

TEST(UsableWithTest, TheSmallerOfAffinityAndQuotaAndAtLeastOne) {
  support::ScopedTempDir dir;
  Sources sources{dir.path() + "/self", dir.path() + "/cg"};
  support::WriteFile(sources.proc_self_cgroup, "0::/\n");
  std::filesystem::create_directories(sources.cgroup_root);
  // 2.5 CPUs round up to 3, which lowers an affinity of 8 but not one of 2.
  support::WriteFile(sources.cgroup_root + "/cpu.max", "250000 100000\n");
  EXPECT_EQ(UsableWith(8, sources), 3u);
  EXPECT_EQ(UsableWith(2, sources), 2u);
  // Without the process's cgroup file no quota applies, and the affinity of 0 is raised to 1.
  EXPECT_EQ(UsableWith(0, Sources{dir.path() + "/missing", dir.path() + "/cg"}), 1u);
}

TEST(AffinityCPUsTest, FollowsTheMask) {
  cpu_set_t old;
  ASSERT_EQ(::sched_getaffinity(0, sizeof old, &old), 0);
  // With a single CPU in the mask, narrowing it would change nothing and the test would prove
  // nothing.
  if (CPU_COUNT(&old) < 2) GTEST_SKIP() << "needs two CPUs in the mask";
  // The mask need not contain CPU 0, so the lowest CPU that is allowed is looked up.
  int first = 0;
  while (!CPU_ISSET(first, &old)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned seen = AffinityCPUs();
  // The old mask goes back before the count is checked, and the last line then needs it in place.
  ASSERT_EQ(::sched_setaffinity(0, sizeof old, &old), 0);
  EXPECT_EQ(seen, 1u);
  EXPECT_EQ(AffinityCPUs(), static_cast<unsigned>(CPU_COUNT(&old)));
}

}  // namespace
}  // namespace orva::os::cpus
