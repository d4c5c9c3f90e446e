#include "os/pool/pool.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "os/cpus/cpus.h"

namespace orva::os::pool {
namespace {

using namespace std::chrono_literals;

TEST(TaskGroupTest, WaitsForItsOwnTasksOnly) {
  Pool pool(2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> slow_done{false};
  TaskGroup slow(pool);
  slow.Run([&] {
    released.wait();
    slow_done = true;
  });
  TaskGroup quick(pool);
  std::atomic<int> ran{0};
  for (int i = 0; i < 5; ++i) quick.Run([&] { ++ran; });
  quick.Wait();  // would hang if it waited for, or ran, the other group's task
  EXPECT_EQ(ran, 5);
  EXPECT_FALSE(slow_done);
  release.set_value();
  slow.Wait();
  EXPECT_TRUE(slow_done);
}

TEST(TaskGroupTest, NestedWaitsFinishWhateverTheWorkers) {
  // No workers: the waiting thread runs everything. One worker: the outer
  // task holds it while it waits for its own group. Two: nested loops.
  for (const unsigned workers : {0u, 1u, 2u}) {
    Pool pool(workers);
    std::atomic<int> inner_ran{0};
    TaskGroup outer(pool);
    for (int k = 0; k < 3; ++k) {
      outer.Run([&] {
        TaskGroup inner(pool);
        for (int i = 0; i < 4; ++i) inner.Run([&] { ++inner_ran; });
        inner.Wait();
      });
    }
    outer.Wait();
    EXPECT_EQ(inner_ran, 12) << workers << " workers";

    std::atomic<std::size_t> sum{0};
    TaskGroup loops(pool);
    loops.ParallelFor(8, [&](std::size_t i) {
      TaskGroup nested(pool);
      nested.ParallelFor(100, [&](std::size_t j) { sum += i * 100 + j; });
    });
    EXPECT_EQ(sum, 800u * 799u / 2) << workers << " workers";
  }
}

TEST(TaskGroupTest, WithoutWorkersTheWaiterRunsTheTasks) {
  Pool pool(0);
  TaskGroup group(pool);
  const std::thread::id self = std::this_thread::get_id();
  std::vector<std::thread::id> ran_on;
  for (int i = 0; i < 3; ++i) group.Run([&] { ran_on.push_back(std::this_thread::get_id()); });
  EXPECT_TRUE(ran_on.empty());
  group.Wait();
  EXPECT_EQ(ran_on, std::vector<std::thread::id>(3, self));
  EXPECT_EQ(pool.started(), 0u);
}

TEST(TaskGroupTest, KeepsToItsShareOfTheWorkers) {
  Pool pool(4);
  TaskGroup group(pool, 2);
  EXPECT_EQ(group.threads(), 3u);
  std::atomic<int> active{0};
  std::atomic<int> most{0};
  for (int i = 0; i < 24; ++i) {
    group.Run([&] {
      const int now = ++active;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(2ms);
      --active;
    });
  }
  group.Wait();
  // Two workers and the waiting thread.
  EXPECT_LE(most, 3);
  EXPECT_GE(most, 1);
  EXPECT_EQ(TaskGroup(pool).threads(), 5u);
}

TEST(TaskGroupTest, GivesTheEarliestQueuedFailure) {
  Pool pool(3);
  TaskGroup group(pool);
  std::atomic<int> ran{0};
  for (int i = 0; i < 6; ++i) {
    group.RunChecked([&, i]() -> errors::Status {
      ++ran;
      if (i == 1) {
        // Fails after the later one has: the order queued decides.
        std::this_thread::sleep_for(20ms);
        return errors::Fail("task 1 failed");
      }
      if (i == 4) return errors::Fail("task 4 failed");
      return {};
    });
  }
  const errors::Status status = group.WaitStatus();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().Message(), "task 1 failed");
  EXPECT_EQ(ran, 6);
  // The failure was given: the group goes on clean.
  group.RunChecked([]() -> errors::Status { return {}; });
  EXPECT_TRUE(group.WaitStatus());
}

TEST(TaskGroupTest, RethrowsOnTheWaitingThread) {
  Pool pool(2);
  TaskGroup group(pool);
  std::atomic<int> ran{0};
  group.Run([] { throw std::runtime_error("boom"); });
  for (int i = 0; i < 4; ++i) group.Run([&] { ++ran; });
  EXPECT_THROW(group.Wait(), std::runtime_error);
  EXPECT_EQ(ran, 4);
  group.Run([&] { ++ran; });
  EXPECT_NO_THROW(group.Wait());
  EXPECT_EQ(ran, 5);
}

bool Blocked(const sigset_t& mask) {
  return sigismember(&mask, SIGTERM) == 1 && sigismember(&mask, SIGINT) == 1 &&
         sigismember(&mask, SIGHUP) == 1;
}

TEST(PoolTest, WorkersBlockTheTerminatingSignals) {
  sigset_t before;
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
  ASSERT_FALSE(Blocked(before)) << "the test runs with the signals blocked already";
  Pool pool(1);
  EXPECT_EQ(pool.started(), 0u);  // started as tasks come
  std::promise<std::pair<std::thread::id, sigset_t>> seen;
  TaskGroup group(pool);
  group.Run([&] {
    sigset_t mask;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    seen.set_value({std::this_thread::get_id(), mask});
  });
  // Waited for without Wait, which could run the task here.
  const auto [id, mask] = seen.get_future().get();
  group.Wait();
  EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_TRUE(Blocked(mask));
  EXPECT_EQ(pool.started(), 1u);
  sigset_t after;
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
  EXPECT_FALSE(Blocked(after)) << "starting a worker changed the caller's mask";
}

TEST(PoolTest, SharedPoolIsSizedByTheUsableCPUs) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  cpu_set_t allowed;
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
  }
  const unsigned quota = cpus::QuotaCPUs(cpus::Sources{});
  for (const std::size_t k : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    if (k > cpus.size()) break;
    const unsigned usable = quota == 0 ? static_cast<unsigned>(k)
                                       : std::min(static_cast<unsigned>(k), quota);
    // A worker for each: Usable() - 1 for the groups that compute beside
    // the waiting thread, and one for a task that waits for the disk.
    const unsigned want = usable;
    // A fresh process each time: the budget is worked out once per process.
    EXPECT_EXIT(
        {
          cpu_set_t set;
          CPU_ZERO(&set);
          for (std::size_t i = 0; i < k; ++i) CPU_SET(cpus[i], &set);
          if (::sched_setaffinity(0, sizeof set, &set) != 0) std::_Exit(100);
          std::_Exit(static_cast<int>(Shared().workers()));
        },
        ::testing::ExitedWithCode(static_cast<int>(want)), "")
        << k << " CPUs";
  }
}

}  // namespace
}  // namespace orva::os::pool
