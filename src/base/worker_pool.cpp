#include "base/worker_pool.h"

#include <system_error>
#include <thread>

namespace qb {

WorkerPool::WorkerPool(std::size_t workers, std::size_t queue, Duration idle) : state_(std::make_shared<State>()) {
  state_->workers = workers < 1 ? 1 : workers;
  state_->queue = queue;
  state_->idle = idle;
}

bool WorkerPool::TryPost(std::function<void()> task) {
  std::unique_lock lock(state_->mu);
  if (fullLocked(*state_)) return false;
  queueLocked(state_, lock, std::move(task));
  return true;
}

bool WorkerPool::Post(const Context& ctx, std::function<void()> task) {
  // Registered before the lock is taken and dropped after it is let go:
  // the callback takes the lock itself.
  const auto wake = ctx.OnDone([s = state_] {
    std::lock_guard l(s->mu);
    s->room.notify_all();
  });
  std::unique_lock lock(state_->mu);
  state_->room.wait(lock, [&] { return ctx.Done() || !fullLocked(*state_); });
  if (fullLocked(*state_)) return false;
  queueLocked(state_, lock, std::move(task));
  return true;
}

bool WorkerPool::fullLocked(const State& s) { return s.tasks.size() + s.active >= s.workers + s.queue; }

void WorkerPool::queueLocked(const std::shared_ptr<State>& s, std::unique_lock<std::mutex>& lock,
                             std::function<void()> task) {
  s->tasks.push_back(std::move(task));
  s->work.notify_one();
  // A new worker only for a task that no waiting worker takes.
  if (s->tasks.size() <= s->free || s->running >= s->workers) return;
  ++s->running;
  try {
    std::thread([s] { work(s); }).detach();
  } catch (const std::system_error&) {
    --s->running;
    if (s->running > 0) return;
    // No thread to be had and none running: the task runs here, late
    // rather than never.
    auto t = std::move(s->tasks.front());
    s->tasks.pop_front();
    lock.unlock();
    t();
    lock.lock();
  }
}

void WorkerPool::work(const std::shared_ptr<State>& s) {
  std::unique_lock lock(s->mu);
  for (;;) {
    if (s->tasks.empty()) {
      ++s->free;
      const bool came = s->work.wait_for(lock, s->idle, [&] { return !s->tasks.empty(); });
      --s->free;
      if (!came) {
        --s->running;
        return;
      }
    }
    auto task = std::move(s->tasks.front());
    s->tasks.pop_front();
    ++s->active;
    lock.unlock();
    task();
    task = nullptr;  // what it holds goes before the next wait
    lock.lock();
    --s->active;
    s->room.notify_one();
  }
}

std::size_t WorkerPool::Threads() const {
  std::lock_guard lock(state_->mu);
  return state_->running;
}

std::size_t WorkerPool::Waiting() const {
  std::lock_guard lock(state_->mu);
  return state_->tasks.size();
}

}  // namespace qb
