// A fixed number of worker threads over a bounded queue, first in first out.
// Workers start when work comes and end after a while without any, so an
// idle program keeps none; the bound keeps both threads and memory level
// whatever piles up.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "base/context.h"

namespace qb {

class WorkerPool {
 public:
  WorkerPool(std::size_t workers, std::size_t queue, Duration idle = std::chrono::seconds(30));

  // Queues task; false (and task dropped) when every worker has a task and
  // `queue` more wait.
  bool TryPost(std::function<void()> task);
  // Queues task, waiting for room until ctx ends; false then.
  bool Post(const Context& ctx, std::function<void()> task);

  // The worker threads running now, and the tasks waiting for one.
  [[nodiscard]] std::size_t Threads() const;
  [[nodiscard]] std::size_t Waiting() const;

 private:
  // Shared with the workers, which may outlive the pool.
  struct State {
    std::size_t workers;
    std::size_t queue;
    Duration idle;
    mutable std::mutex mu;
    std::condition_variable work;  // a task came
    std::condition_variable room;  // a task was taken
    std::deque<std::function<void()>> tasks;
    std::size_t running = 0;  // worker threads
    std::size_t free = 0;     // workers waiting for a task
    std::size_t active = 0;   // tasks that run now
  };
  static bool fullLocked(const State& s);
  // Queues under the lock and starts a worker when none is free.
  static void queueLocked(const std::shared_ptr<State>& s, std::unique_lock<std::mutex>& lock,
                          std::function<void()> task);
  static void work(const std::shared_ptr<State>& s);

  std::shared_ptr<State> state_;
};

}  // namespace qb
