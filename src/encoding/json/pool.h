// Worker threads for one read of a large document: the structural scan and
// the shares of its large maps run on them. The thread that waits for the
// jobs runs jobs too, so a pool without workers (one usable CPU, or no
// thread could be started) still gets everything done, on that thread.
// The workers are joined when the pool goes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orva::encoding::json {

class Pool {
 public:
  // `threads` counts the waiting thread too: threads - 1 workers.
  explicit Pool(unsigned threads);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // The waiting thread and the workers that could be started.
  unsigned threads() const { return static_cast<unsigned>(workers_.size()) + 1; }

  // A job must not throw.
  void Submit(std::function<void()> job);

  // Returns once every job submitted so far has finished, running queued
  // jobs on this thread meanwhile.
  void Wait();

  // Calls fn(0) ... fn(n - 1) on the pool and returns when all are done.
  void ParallelFor(std::size_t n, const std::function<void(std::size_t)>& fn);

 private:
  void RunOne(std::unique_lock<std::mutex>& lock);
  void Work();

  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<std::function<void()>> jobs_;
  std::size_t pending_ = 0;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace orva::encoding::json
