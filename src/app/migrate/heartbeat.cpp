#include "app/migrate/heartbeat.h"

#include <system_error>
#include <utility>

#include "os/interrupt/interrupt.h"

namespace orva::app::migrate {

Heartbeat::Heartbeat(std::chrono::milliseconds interval, Beat beat)
    : interval_(interval), beat_(std::move(beat)), start_(Clock::now()) {
  // Started under a blocked mask, which the thread inherits.
  os::interrupt::Deferred deferred;
  try {
    thread_ = std::thread([this] { Loop(); });
  } catch (const std::system_error&) {
  }
}

Heartbeat::~Heartbeat() { Stop(); }

void Heartbeat::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Heartbeat::Loop() {
  std::unique_lock<std::mutex> lock(mu_);
  // Counted from the end of the last report: a slow write of one line
  // (a stalled standard error) must not bring a burst of them after it.
  for (Clock::time_point next = start_ + interval_;; next = Clock::now() + interval_) {
    if (wake_.wait_until(lock, next, [this] { return stopped_; })) return;
    beat_(Clock::now() - start_);
  }
}

}  // namespace orva::app::migrate
