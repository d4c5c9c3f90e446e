// The process's worker threads: one pool, and groups of tasks on it.
//
// Everything that works on several threads at once (reading a large file in
// parts, scanning and decoding a large document in shares, encoding one in
// pieces, copying the backup beside the load) runs its work as tasks of a
// TaskGroup on the one shared pool, so that together they never have more
// threads at work than the process may use, however they nest.
//
// A group's Wait waits for that group's tasks only, and runs the group's
// tasks that no worker has taken yet on the waiting thread: a task that
// waits for a group of its own (a nested wait) therefore finishes even when
// every worker is busy, and a pool without workers (none could be started)
// still gets everything done, on the waiting threads.
//
// Workers are started as tasks come, up to the pool's size, and take the
// terminating signals (os/interrupt) blocked from their first instruction
// on, so those signals always reach the main thread, which handles them.
// A task must never change its thread's credentials or signal mask: the
// worker goes on to run other tasks.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "errors/errors.h"

namespace orva::os::pool {

class TaskGroup;

class Pool {
 public:
  // At most `workers` worker threads.
  explicit Pool(unsigned workers);
  // Joins the workers; every group on the pool must be gone.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // The most workers the pool starts.
  unsigned workers() const { return max_workers_; }
  // Workers started so far.
  unsigned started() const;

 private:
  friend class TaskGroup;
  struct Entry {
    TaskGroup* group;
    std::function<void()> task;
  };
  // A worker waiting for a task, woken by its own condition alone.
  struct Idle {
    std::condition_variable wake;
    bool woken = false;
  };

  // With mu_ held: the first queued task that a worker may take, if any.
  std::optional<Entry> TakeRunnable();
  // With mu_ held: the first queued task of `group`, if any.
  std::optional<Entry> TakeOf(const TaskGroup* group);
  // With mu_ held: gets a worker to a task just queued, waking an idle one
  // or starting one.
  void Dispatch();
  void Work();

  const unsigned max_workers_;
  mutable std::mutex mu_;
  std::deque<Entry> queue_;
  std::vector<Idle*> idle_;  // the most recently idle last
  std::vector<std::thread> threads_;
  bool start_failed_ = false;  // no more threads are tried once one failed
  bool stop_ = false;
};

// The process's pool: one worker for each CPU the process may use
// (os::cpus::Usable(), worked out once). The groups that compute keep to
// Usable() - 1 workers each, so that with the thread that waits for them
// they use every CPU and no more; the one worker over is for a task that
// mostly waits for the disk (the backup's copy beside the load), which so
// never takes a CPU from them, even on one CPU. Never destroyed: a task
// may still be running when the process exits, and exit must not wait for
// it.
Pool& Shared();

class TaskGroup {
 public:
  static constexpr unsigned kAnyWorkers = std::numeric_limits<unsigned>::max();

  // Tasks on `pool`, at most `workers` of its workers running this group's
  // tasks at once; a thread in Wait runs them too.
  explicit TaskGroup(Pool& pool, unsigned workers = kAnyWorkers);
  // Waits for the tasks still there.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // The threads that may run this group's tasks at once: its share of the
  // pool's workers and the waiting thread.
  unsigned threads() const;

  // Queues a task. A task that throws has its exception kept: the first
  // one thrown is rethrown by Wait, on the waiting thread.
  void Run(std::function<void()> task);
  // Queues a task whose failure is kept: WaitStatus gives the failure of
  // the earliest queued task that failed.
  void RunChecked(std::function<errors::Status()> task);

  // Returns once every task queued so far (and every task those queued in
  // turn) has finished, running queued tasks of this group meanwhile.
  void Wait();
  // Wait, then the failure of the earliest queued RunChecked task that
  // failed since the last WaitStatus, or success.
  [[nodiscard]] errors::Status WaitStatus();

  // Calls fn(0) ... fn(n - 1), at most threads() at a time, and returns once
  // all are done; the group's other tasks are not waited for.
  void ParallelFor(std::size_t n, const std::function<void(std::size_t)>& fn);

 private:
  friend class Pool;
  // With the pool's lock held.
  bool HasRoom() const { return running_ < limit_; }
  // With the pool's lock held: a task of this group is done.
  void Finished(std::exception_ptr thrown);
  // Wait without rethrowing.
  void WaitTasks();

  Pool& pool_;
  const unsigned limit_;
  // All under the pool's lock.
  unsigned running_ = 0;      // tasks on workers
  std::size_t queued_ = 0;    // tasks in the pool's queue
  std::size_t pending_ = 0;   // tasks queued or running
  std::size_t checked_ = 0;   // RunChecked tasks queued so far
  std::condition_variable changed_;  // a task finished or was queued
  std::exception_ptr thrown_;
  std::optional<std::pair<std::size_t, errors::Error>> failed_;  // by queue number
};

}  // namespace orva::os::pool
