#include "encoding/json/pool.h"

#include <algorithm>
#include <atomic>
#include <system_error>

namespace orva::encoding::json {

Pool::Pool(unsigned threads) {
  for (unsigned i = 1; i < threads; ++i) {
    try {
      workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      break;  // fewer workers; the waiting thread makes up for them
    }
  }
}

Pool::~Pool() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void Pool::Submit(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
    ++pending_;
  }
  wake_.notify_one();
}

void Pool::Wait() {
  std::unique_lock lock(mu_);
  while (pending_ > 0) {
    if (!jobs_.empty()) {
      RunOne(lock);
    } else {
      done_.wait(lock);
    }
  }
}

void Pool::ParallelFor(std::size_t n, const std::function<void(std::size_t)>& fn) {
  // One job per thread, each taking the next index as it goes, so that
  // uneven items even out.
  std::atomic<std::size_t> next{0};
  const std::size_t jobs = std::min<std::size_t>(n, threads());
  for (std::size_t j = 0; j < jobs; ++j) {
    Submit([&] {
      for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) fn(i);
    });
  }
  Wait();
}

void Pool::RunOne(std::unique_lock<std::mutex>& lock) {
  std::function<void()> job = std::move(jobs_.front());
  jobs_.pop_front();
  lock.unlock();
  job();
  job = nullptr;  // what the job held goes before it counts as done
  lock.lock();
  if (--pending_ == 0) done_.notify_all();
}

void Pool::Work() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping
    RunOne(lock);
  }
}

}  // namespace orva::encoding::json
