/*
 * Drives the sampler against fixture directories to check limit detection, the choice of source
 * for a sample, file reading and the background task. Most tests use an interval of an hour, so
 * the task stays idle while they call the methods directly. The tick tests shorten it and follow
 * the task through on_sample instead of sleeping. Those callbacks use locals of the test, which
 * are declared before the sampler so that they outlive its thread.
 */
#include "psutil/util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <semaphore>
#include <set>

#include "testing/support/files.h"
#include "testing/support/temp_dir.h"

namespace orva::psutil {
namespace {

namespace support = orva::testing::support;
using namespace std::chrono_literals;

double Ticks() { return static_cast<double>(::sysconf(_SC_CLK_TCK)); }
double Logical() { return static_cast<double>(::sysconf(_SC_NPROCESSORS_ONLN)); }

Options Fixture(const std::string& cgroup, std::string stat = "testdata/proc/stat") {
  Options o;
  o.root = "testdata/cgroup/" + cgroup;
  o.proc_stat = std::move(stat);
  o.proc_cpuinfo = "testdata/proc/cpuinfo";
  o.interval = 1h;  // these tests take their samples by hand
  return o;
}

// A failure is recorded and null returned, so a test that goes on to use the pointer should check
// it first. The message is streamed only on failure, so error() is not called on a success.
std::unique_ptr<util> Make(Options o) {
  auto u = util::Make(std::move(o));
  EXPECT_TRUE(u.has_value()) << u.error().Message();
  return u ? std::move(*u) : nullptr;
}

// The sample the fixture /proc/stat gives: ten columns of ticks.
cpuTimesStat HostSample() {
  double t = Ticks();
  cpuTimesStat s;
  s.user = 100 / t;
  s.system = 50 / t;
  s.idle = 800 / t;
  // The ticks add up to 1000, leaving 50 for `other`; at 100 ticks a second that is a total of 10
  // s and 0.5 s of other time. The guest columns are expected to add nothing.
  s.total = (100 + 20 + 50 + 800 + 10 + 5 + 5 + 10) / t;
  s.other = s.total - s.system - s.user - s.idle;
  return s;
}

void ExpectSample(const cpuTimesStat& got, const cpuTimesStat& want) {
  EXPECT_DOUBLE_EQ(got.total, want.total);
  EXPECT_DOUBLE_EQ(got.system, want.system);
  EXPECT_DOUBLE_EQ(got.user, want.user);
  EXPECT_DOUBLE_EQ(got.idle, want.idle);
  EXPECT_DOUBLE_EQ(got.other, want.other);
}

// Limits are in nanoseconds of CPU time per second, so half a processor is 500,000,000. Rows with
// version 1 or 2 but limit 0 show that detecting a group does not depend on finding a usable limit
// in it.
TEST(CgroupTest, VersionAndLimit) {
  const struct {
    const char* dir;
    int version;
    std::uint64_t limit;
    double ncpu;  // 0: the host's logical count
  } cases[] = {
      {"missing", 0, 0, 0},
      {"empty", 0, 0, 0},
      {"v1", 1, 500'000'000, 0.5},
      {"v1-unlimited", 1, 0, 0},
      {"v1-memory", 1, 0, 0},
      {"v2", 2, 1'500'000'000, 1.5},
      {"v2-max", 2, 0, 0},
      {"v2-one", 2, 0, 0},
      {"v2-three", 2, 0, 0},
      {"v2-zero-period", 2, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    auto u = Make(Fixture(c.dir));
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->cgroupType(), c.version);
    EXPECT_EQ(u->hasCgroup(), c.version != 0);
    EXPECT_EQ(u->cpuLimit(), c.limit);
    // Without a limit Make stores the host's logical count, so ncpu() and CPUCounts(true) have to
    // agree in every row.
    double want = c.ncpu != 0 ? c.ncpu : Logical();
    EXPECT_DOUBLE_EQ(u->ncpu(), want);
    EXPECT_DOUBLE_EQ(*u->CPUCounts(true), want);
  }
}

TEST(CgroupTest, PhysicalCountWithoutLimit) {
  auto u = Make(Fixture("empty"));
  EXPECT_DOUBLE_EQ(*u->CPUCounts(false), 2);  // four threads on two cores
  Options arm = Fixture("empty");
  // This file lists neither physical nor core ids, so its processor entries are counted instead.
  arm.proc_cpuinfo = "testdata/proc/cpuinfo-arm";
  EXPECT_DOUBLE_EQ(*Make(arm)->CPUCounts(false), 3);
  // Make still succeeds here because it asks only for the logical count, which does not come from
  // this file; the error shows up when physical cores are requested.
  Options none = Fixture("empty");
  none.proc_cpuinfo = "testdata/proc/missing";
  EXPECT_FALSE(Make(none)->CPUCounts(false).has_value());
  // Under a limit both counts are the limit.
  EXPECT_DOUBLE_EQ(*Make(Fixture("v1"))->CPUCounts(false), 0.5);
}

TEST(CollectTest, SourceOfTheSample) {
  cpuTimesStat v2_usage;
  v2_usage.system = 2'500'000;  // 2,500 us in ns
  cpuTimesStat v1_usage;
  // Version 1 usage is in nanoseconds already and comes through unscaled.
  v1_usage.system = 123456789;
  const struct {
    const char* dir;
    cpuTimesStat want;
  } cases[] = {
      {"v2", v2_usage},
      {"v1", v1_usage},
      {"v2-max", HostSample()},      // a group without limit: host times
      {"v2-bad-stat", HostSample()}, // unreadable usage: host times
      {"missing", HostSample()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    ExpectSample(Make(Fixture(c.dir))->collect(), c.want);
  }
}

TEST(CollectTest, ClockWhenNothingCanBeRead) {
  // One file is absent and the other opens but holds no usable cpu line; both have to end at the
  // clock fallback.
  for (const char* stat : {"testdata/proc/missing", "testdata/proc/cpuinfo"}) {
    SCOPED_TRACE(stat);
    auto u = Make(Fixture("missing", stat));
    // The clock is read on both sides of the call because a second may roll over during it.
    double before = static_cast<double>(std::time(nullptr));
    cpuTimesStat s = u->collect();
    double after = static_cast<double>(std::time(nullptr));
    EXPECT_GE(s.total, before);
    EXPECT_LE(s.total, after);
    EXPECT_EQ(s.idle, s.total);
    EXPECT_EQ(s.system, 0);
    EXPECT_EQ(s.user, 0);
    EXPECT_EQ(s.other, 0);
  }
}

TEST(ReadFileTest, LinesTrimmed) {
  auto u = Make(Fixture("v2"));
  auto lines = u->readFile("cpu.stat");
  ASSERT_TRUE(lines.has_value());
  // The final empty string comes from the line break that ends the file.
  EXPECT_EQ(*lines, (std::vector<std::string>{"usage_usec 2500", "user_usec 2000",
                                              "system_usec 500", ""}));
  auto missing = u->readFile("nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(),
            "open testdata/cgroup/v2/nope: no such file or directory");
}

TEST(ReadFileTest, ContentLongerThanOneChunk) {
  support::ScopedTempDir dir;
  std::string text;
  // Each line is 9 bytes plus its digits, 128,890 bytes in all, so reading takes more than six
  // chunks and line breaks need not fall on chunk borders.
  for (int i = 0; i < 10000; ++i) text += "  line " + std::to_string(i) + " \n";
  ASSERT_GT(text.size(), 3u * 20148);
  support::WriteFile(dir.Join("big"), text);
  Options o = Fixture("missing");
  o.root = dir.path();
  auto lines = Make(o)->readFile("big");
  ASSERT_TRUE(lines.has_value());
  // Ten thousand lines and the empty piece after the last line break.
  ASSERT_EQ(lines->size(), 10001u);
  EXPECT_EQ((*lines)[0], "line 0");
  EXPECT_EQ((*lines)[9999], "line 9999");
}

TEST(TickTest, FieldsStayZeroUntilTheFirstTickAndStopIsPrompt) {
  auto u = Make(Fixture("missing"));  // first tick an hour away
  auto s = u->samples();
  EXPECT_EQ(s.current, cpuTimesStat{});
  EXPECT_EQ(s.previous, cpuTimesStat{});
  EXPECT_EQ(s.current_time, util::Clock::time_point{});
  auto start = std::chrono::steady_clock::now();
  // Destruction joins the task, which is waiting for a tick an hour away; the short bound proves
  // that the stop request cuts that wait off.
  u.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
}

// Holds the background task after each sample until the test lets it go.
struct Gate {
  // The two semaphores form a handshake: the task signals `sampled` and then blocks on `resume`,
  // while the test does the reverse.
  std::binary_semaphore sampled{0};
  std::binary_semaphore resume{0};
  std::atomic<bool> open{false};
  void OnSample() {
    // Once open, later samples pass straight through, so the task can reach its stop check and be
    // joined.
    if (open) return;
    sampled.release();
    resume.acquire();
  }
};

TEST(TickTest, FirstAndSecondSample) {
  Gate gate;
  Options o = Fixture("missing");
  o.interval = 20ms;
  o.on_sample = [&gate] { gate.OnSample(); };
  auto before = util::Clock::now();
  auto u = Make(o);

  // The task is now parked in OnSample. That runs outside the sampler's lock, so samples() can
  // read, and no further sample can replace this one meanwhile.
  gate.sampled.acquire();
  auto first = u->samples();
  ExpectSample(first.current, HostSample());
  EXPECT_EQ(first.previous, cpuTimesStat{});
  EXPECT_EQ(first.previous_time, util::Clock::time_point{});
  // `before` was taken ahead of Make, and the first tick comes a full interval after the task
  // starts.
  EXPECT_GE(first.current_time - before, 20ms);

  // Lets the first sample go and waits until the second is stored, by which time the first has
  // moved to the previous slot.
  gate.resume.release();
  gate.sampled.acquire();
  auto second = u->samples();
  ExpectSample(second.previous, HostSample());
  EXPECT_EQ(second.previous_time, first.current_time);
  EXPECT_GT(second.current_time, first.current_time);

  // Set before the release: otherwise the task could take another sample and block on `resume`
  // again, and destroying `u` would wait for it forever.
  gate.open = true;
  gate.resume.release();
}

TEST(TickTest, SecondStartRunsNoSecondTask) {
  std::mutex mu;
  std::set<std::thread::id> threads;
  std::counting_semaphore<> samples{0};
  Options o = Fixture("missing");
  o.interval = 5ms;
  o.on_sample = [&] {
    {
      std::lock_guard l(mu);
      threads.insert(std::this_thread::get_id());
    }
    samples.release();
  };
  auto u = Make(o);
  // Make has already started the task, so these are the second and third calls.
  u->Start();
  u->Start();
  // Waiting for six samples gives an extra task, if there were one, time to record its thread id.
  for (int i = 0; i < 6; ++i) samples.acquire();
  // Joins the task first, so the set can then be read without the mutex.
  u.reset();
  EXPECT_EQ(threads.size(), 1u);
}

TEST(NewTest, DefaultInstance) {
  // A missing control group is no error; the sampler falls back to the host.
  auto missing = New("/nonexistent/cgroup");
  ASSERT_TRUE(missing.has_value());
  EXPECT_DOUBLE_EQ(*(*missing)->CPUCounts(true), Logical());
  EXPECT_FALSE((*missing)->CPUPercent().has_value());

  ASSERT_EQ(DefaultUtil, nullptr);
  StartDefault();
  EXPECT_NE(DefaultUtil, nullptr);
  // Ends the background thread here and leaves the global empty again, as the check above expects
  // to find it.
  DefaultUtil.reset();
}

}  // namespace
}  // namespace orva::psutil
