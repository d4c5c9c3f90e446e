#include "os/pool/pool.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <utility>

#include "os/cpus/cpus.h"
#include "os/interrupt/interrupt.h"

namespace orva::os::pool {

namespace {

// Runs a task, keeping what it throws.
void RunTask(std::function<void()>& task, std::exception_ptr& thrown) {
  try {
    task();
  } catch (...) {
    thrown = std::current_exception();
  }
  task = nullptr;  // what the task held goes before it counts as done
}

}  // namespace

Pool::Pool(unsigned workers) : max_workers_(workers) {}

Pool::~Pool() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    for (Idle* w : idle_) {
      w->woken = true;
      w->wake.notify_one();
    }
    idle_.clear();
    threads.swap(threads_);
  }
  for (std::thread& t : threads) t.join();
}

unsigned Pool::started() const {
  std::lock_guard lock(mu_);
  return static_cast<unsigned>(threads_.size());
}

std::optional<Pool::Entry> Pool::TakeRunnable() {
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (!it->group->HasRoom()) continue;
    Entry e = std::move(*it);
    queue_.erase(it);
    --e.group->queued_;
    return e;
  }
  return std::nullopt;
}

std::optional<Pool::Entry> Pool::TakeOf(const TaskGroup* group) {
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (it->group != group) continue;
    Entry e = std::move(*it);
    queue_.erase(it);
    --e.group->queued_;
    return e;
  }
  return std::nullopt;
}

void Pool::Dispatch() {
  if (!idle_.empty()) {
    Idle* w = idle_.back();
    idle_.pop_back();
    w->woken = true;
    w->wake.notify_one();
    return;
  }
  if (stop_ || start_failed_ || threads_.size() >= max_workers_) return;
  // Started with the terminating signals blocked, a mask the worker
  // inherits and keeps: no signal ever lands on it, not even between its
  // start and its first instruction.
  const interrupt::Deferred blocked;
  try {
    threads_.emplace_back([this] { Work(); });
  } catch (const std::system_error&) {
    start_failed_ = true;  // the waiting threads run what no worker takes
  }
}

void Pool::Work() {
  Idle self;
  std::unique_lock lock(mu_);
  for (;;) {
    if (std::optional<Entry> e = TakeRunnable()) {
      TaskGroup& group = *e->group;
      ++group.running_;
      lock.unlock();
      std::exception_ptr thrown;
      RunTask(e->task, thrown);
      lock.lock();
      --group.running_;
      // Under the lock: the group may go as soon as its waiter sees this.
      group.Finished(std::move(thrown));
      continue;
    }
    if (stop_) return;
    self.woken = false;
    idle_.push_back(&self);
    self.wake.wait(lock, [&] { return self.woken; });
  }
}

Pool& Shared() {
  static Pool* const shared = new Pool(cpus::Usable());
  return *shared;
}

TaskGroup::TaskGroup(Pool& pool, unsigned workers) : pool_(pool), limit_(workers) {}

TaskGroup::~TaskGroup() { WaitTasks(); }

unsigned TaskGroup::threads() const { return std::min(limit_, pool_.workers()) + 1; }

void TaskGroup::Run(std::function<void()> task) {
  std::lock_guard lock(pool_.mu_);
  pool_.queue_.push_back({this, std::move(task)});
  ++queued_;
  ++pending_;
  // A worker for it only when one may take it now; the others are taken
  // by the workers of this group as they finish, or by its waiter.
  if (running_ + queued_ <= limit_) pool_.Dispatch();
  changed_.notify_all();
}

void TaskGroup::RunChecked(std::function<errors::Status()> task) {
  std::size_t number;
  {
    std::lock_guard lock(pool_.mu_);
    number = checked_++;
  }
  Run([this, number, task = std::move(task)] {
    errors::Status status = task();
    if (status) return;
    std::lock_guard lock(pool_.mu_);
    if (!failed_ || number < failed_->first) failed_.emplace(number, std::move(status).error());
  });
}

void TaskGroup::Finished(std::exception_ptr thrown) {
  --pending_;
  if (thrown && !thrown_) thrown_ = std::move(thrown);
  changed_.notify_all();
}

void TaskGroup::WaitTasks() {
  std::unique_lock lock(pool_.mu_);
  while (pending_ > 0) {
    if (std::optional<Pool::Entry> e = pool_.TakeOf(this)) {
      lock.unlock();
      std::exception_ptr thrown;
      RunTask(e->task, thrown);
      lock.lock();
      Finished(std::move(thrown));
      continue;
    }
    changed_.wait(lock);
  }
}

void TaskGroup::Wait() {
  WaitTasks();
  std::exception_ptr thrown;
  {
    std::lock_guard lock(pool_.mu_);
    thrown = std::exchange(thrown_, nullptr);
  }
  if (thrown) std::rethrow_exception(thrown);
}

errors::Status TaskGroup::WaitStatus() {
  Wait();
  std::lock_guard lock(pool_.mu_);
  if (!failed_) return {};
  errors::Error error = std::move(failed_->second);
  failed_.reset();
  return errors::Fail(std::move(error));
}

void TaskGroup::ParallelFor(std::size_t n, const std::function<void(std::size_t)>& fn) {
  if (n == 0) return;
  // One task per thread, each taking the next index as it goes, so that
  // uneven items even out; the calling thread takes its turn at once.
  std::atomic<std::size_t> next{0};
  auto loop = [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) fn(i);
  };
  TaskGroup part(pool_, limit_);
  const std::size_t tasks = std::min<std::size_t>(n, part.threads());
  for (std::size_t t = 1; t < tasks; ++t) part.Run(loop);
  loop();
  part.Wait();
}

}  // namespace orva::os::pool
