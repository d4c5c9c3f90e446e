#include "app/migrate/heartbeat.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>


namespace orva::app::migrate {
namespace {

using std::chrono::milliseconds;

// The beats a heartbeat gave, for a test to wait on.
class Beats {
 public:
  void Add(Heartbeat::Clock::duration elapsed) {
    std::lock_guard<std::mutex> lock(mu_);
    elapsed_.push_back(elapsed);
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    terminating_blocked_.push_back(sigismember(&mask, SIGTERM) == 1 &&
                                   sigismember(&mask, SIGINT) == 1 &&
                                   sigismember(&mask, SIGHUP) == 1);
    changed_.notify_all();
  }
  // Waits until there are `n`; false when they do not come within a
  // minute, which only a broken heartbeat takes.
  bool WaitFor(std::size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return elapsed_.size() >= n; });
  }
  std::vector<Heartbeat::Clock::duration> Elapsed() {
    std::lock_guard<std::mutex> lock(mu_);
    return elapsed_;
  }
  std::vector<bool> TerminatingBlocked() {
    std::lock_guard<std::mutex> lock(mu_);
    return terminating_blocked_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Heartbeat::Clock::duration> elapsed_;
  std::vector<bool> terminating_blocked_;
};

TEST(Heartbeat, BeatsEveryIntervalOnAThreadThatLeavesSignalsAlone) {
  Beats beats;
  const milliseconds interval(20);
  Heartbeat heartbeat(interval, [&](Heartbeat::Clock::duration d) { beats.Add(d); });
  ASSERT_TRUE(beats.WaitFor(3));
  heartbeat.Stop();
  const auto elapsed = beats.Elapsed();
  for (std::size_t i = 0; i < elapsed.size(); ++i) {
    // The n-th beat comes no earlier than n intervals after the start.
    EXPECT_GE(elapsed[i], interval * static_cast<int>(i + 1)) << "beat " << i;
  }
  for (bool blocked : beats.TerminatingBlocked()) EXPECT_TRUE(blocked);
  // Stopping twice is harmless (the thread is not joined twice).
  heartbeat.Stop();
}

TEST(Heartbeat, AShortStepIsNotReportedAndStopDoesNotWaitForTheInterval) {
  Beats beats;
  const auto start = Heartbeat::Clock::now();
  {
    Heartbeat heartbeat(std::chrono::hours(1), [&](Heartbeat::Clock::duration d) { beats.Add(d); });
  }
  EXPECT_LT(Heartbeat::Clock::now() - start, std::chrono::minutes(1));
  EXPECT_TRUE(beats.Elapsed().empty());
}

}  // namespace
}  // namespace orva::app::migrate
