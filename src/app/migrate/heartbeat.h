// Word from a step that runs long: while the backup is copied, the database
// loaded or stored, a line every few seconds tells the operator that the
// run is alive and how far it got.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace orva::app::migrate {

// How long a step runs before its first report, and the time between
// reports.
inline constexpr std::chrono::milliseconds kHeartbeatInterval{5000};

// Calls `beat` with the time since the start every `interval`, on a thread
// of its own, until Stop. The thread blocks the terminating signals (see
// os/interrupt), so they stay handled on the thread that runs the step.
// Where no thread can be started the step simply goes unreported.
//
// Not a task of the process's pool (os/pool): it sleeps for the whole step,
// so as a task it would hold one of the workers the step itself computes
// on, and when every worker is busy it would not run at all, which is just
// when a step runs long; a wait of the step's thread that took it up would
// never return, since it ends only at Stop.
class Heartbeat {
 public:
  using Clock = std::chrono::steady_clock;
  using Beat = std::function<void(Clock::duration elapsed)>;

  Heartbeat(std::chrono::milliseconds interval, Beat beat);
  Heartbeat(const Heartbeat&) = delete;
  Heartbeat& operator=(const Heartbeat&) = delete;
  ~Heartbeat();

  // Ends the reports. Once it returns, `beat` is not running and is never
  // called again. Safe to call more than once.
  void Stop();

 private:
  void Loop();

  const std::chrono::milliseconds interval_;
  const Beat beat_;
  const Clock::time_point start_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace orva::app::migrate
