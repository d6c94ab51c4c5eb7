// A lane per printer: the jobs for one printer print one after the other in
// the order the server gave them; lanes of different printers print at the
// same time, at most `workers` of them at once, so a printer that does not
// answer holds up no other.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/context.h"
#include "base/worker_pool.h"
#include "core/api/records.h"

namespace qb {

class PrinterLanes {
 public:
  // Prints one job and reports it; runs on a lane's worker.
  using Run = std::function<void(const Job&)>;

  PrinterLanes(std::size_t workers, std::size_t bound);

  // Queues the job at the end of its printer's lane, to be printed by run;
  // false when a job with its id is held already (waiting or printing): the
  // server handed it out again, and its outcome is reported once, when it
  // ends.
  bool Offer(Job job, Run run);
  // Waits until fewer jobs than the bound are held; false when ctx ended
  // first.
  bool WaitForRoom(const Context& ctx) const;
  // Drops the jobs that have not started; returns how many.
  std::size_t DropWaiting();
  // Waits until no job is held (the printing ones have ended).
  void WaitIdle() const;

  // The jobs that wait (not the one printing) per printer key, and since
  // when the oldest of each waits.
  struct Queue {
    std::size_t waiting = 0;
    std::chrono::steady_clock::time_point oldest;
  };
  [[nodiscard]] std::map<std::string, Queue> Waiting() const;
  // The jobs held in all lanes, printing ones included.
  [[nodiscard]] std::size_t Held() const;
  // Whether the printer with this key has jobs waiting or printing.
  [[nodiscard]] bool Holds(const std::string& key) const;

 private:
  struct Entry {
    Job job;
    Run run;
    std::chrono::steady_clock::time_point since;
  };
  struct Lane {
    std::deque<Entry> jobs;
    bool running = false;
  };
  // Shared with the lanes' tasks, which may outlive this object.
  struct State {
    std::size_t bound;
    mutable std::mutex mu;
    mutable std::condition_variable room;
    std::map<std::string, Lane> lanes;
    std::set<std::int64_t> ids;  // held: waiting or printing
    WorkerPool pool;
    State(std::size_t workers, std::size_t b);
  };
  // Prints the lane's jobs one after the other until it is empty.
  static void drain(const std::shared_ptr<State>& s, const std::string& key);

  std::shared_ptr<State> state_;
};

}  // namespace qb
