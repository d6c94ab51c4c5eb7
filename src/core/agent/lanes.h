// A lane per printer: the jobs for one printer print one after the other in
// the order the server gave them; lanes of different printers print at the
// same time, at most `workers` of them at once and taking turns, so a
// printer that does not answer holds up no other.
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

#include "base/base64.h"
#include "base/context.h"
#include "base/format.h"
#include "base/worker_pool.h"
#include "core/api/records.h"

namespace qb {

// A job as the lanes hold it: the server's record, whose base64 text is let
// go once decoded, and the decoded bytes (those before a fault, when the
// text did not decode).
struct HeldJob {
  Job job;
  Base64Decoded decoded;
};

class PrinterLanes {
 public:
  // What follows a printed job once its id is free again: its report, so
  // that a job the server hands out again after the report is taken.
  using Then = std::function<void()>;
  // Prints one job on a lane's worker.
  using Run = std::function<Then(const HeldJob&)>;

  // At most bound jobs and byte_bound decoded bytes are held at once, by
  // all lanes together.
  PrinterLanes(std::size_t workers, std::size_t bound, std::size_t byte_bound);

  enum class Offered {
    kQueued,
    kHeld,     // a job with its id waits or prints already: the server
               // handed it out again, and its outcome is reported once
    kStopped,  // after Stop: dropped unreported
  };
  // Queues the job at the end of its printer's lane, to be printed by run.
  Offered Offer(HeldJob job, Run run);
  // Waits until fewer jobs than the bound are held and `bytes` more fit in
  // the byte bound, for at most `most`; false when ctx ended or the time
  // passed first. A job larger than the byte bound never fits.
  bool WaitForRoom(const Context& ctx, Duration most, std::size_t bytes = 0) const;
  // The most decoded bytes that the lanes hold at once.
  [[nodiscard]] std::size_t ByteBound() const { return state_->byte_bound; }
  // Drops the jobs that have not started; returns how many.
  std::size_t DropWaiting();
  // The same, and from now on no job starts and none is queued.
  std::size_t Stop();
  // Waits until no job is held (the printing ones have ended) and no
  // report of one is being started.
  void WaitIdle() const;

  // The jobs that wait (not the one printing) per printer key, and since
  // when the oldest of each waits.
  struct Queue {
    std::size_t waiting = 0;
    std::chrono::steady_clock::time_point oldest;
  };
  [[nodiscard]] std::map<std::string, Queue> Waiting() const;
  // The jobs held in all lanes, printing ones included, and their decoded
  // bytes.
  [[nodiscard]] std::size_t Held() const;
  [[nodiscard]] std::size_t HeldBytes() const;
  // Whether the printer with this key has jobs waiting or printing.
  [[nodiscard]] bool Holds(const std::string& key) const;

 private:
  struct Entry {
    HeldJob job;
    Run run;
    std::chrono::steady_clock::time_point since;
  };
  // A lane lives while it has jobs or a task on the pool.
  struct Lane {
    std::deque<Entry> jobs;
  };
  // Shared with the lanes' tasks, which may outlive this object.
  struct State {
    std::size_t bound;
    std::size_t byte_bound;
    mutable std::mutex mu;
    mutable std::condition_variable room;
    std::map<std::string, Lane> lanes;
    std::set<std::int64_t> ids;  // held: waiting or printing
    std::size_t bytes = 0;       // the decoded bytes of the held jobs
    std::size_t running = 0;     // jobs between their start and their report's start
    bool stopped = false;
    WorkerPool pool;
    State(std::size_t workers, std::size_t b, std::size_t bb);
    // Whether `more` bytes and one more job fit (under mu).
    [[nodiscard]] bool roomFor(std::size_t more) const {
      return ids.size() < bound && more <= byte_bound && bytes <= byte_bound - more;
    }
  };
  // Gives the lane's next job to a worker.
  static void post(const std::shared_ptr<State>& s, const std::string& key);
  // Prints the lane's next job; then the lane goes to the back of the
  // pool's queue, so that the lanes take turns.
  static void printNext(const std::shared_ptr<State>& s, const std::string& key);

  std::shared_ptr<State> state_;
};

}  // namespace qb
