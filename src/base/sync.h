// Small synchronisation helpers: a wait group and a one-slot notice.
#pragma once

#include <condition_variable>
#include <mutex>

#include "base/context.h"

namespace qb {

// Counts running tasks; Wait returns when the count is zero.
class WaitGroup {
 public:
  void Add(int n = 1);
  void Done();
  void Wait();
  // True when the count reached zero before the timeout.
  bool WaitFor(Duration timeout);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

// A queue of data-less notices with room for one: posting never blocks, and a
// notice posted while one is pending is dropped.
class Notice {
 public:
  void Post();
  // Takes the pending notice without waiting; true when there was one.
  bool TryTake();
  // Waits for a notice and takes it; false when ctx ended first.
  bool Take(const Context& ctx);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;
};

}  // namespace qb
