#include "core/agent/lanes.h"

namespace qb {

namespace {

// Lane tasks wait for a worker without a bound of their own: there is at
// most one per printer, and the jobs are bounded before they are offered.
constexpr std::size_t kTaskQueue = std::size_t{1} << 20;

}  // namespace

PrinterLanes::State::State(Run r, std::size_t workers, std::size_t b)
    : run(std::move(r)), bound(b), pool(workers, kTaskQueue) {}

PrinterLanes::PrinterLanes(Run run, std::size_t workers, std::size_t bound)
    : state_(std::make_shared<State>(std::move(run), workers, bound)) {}

bool PrinterLanes::Offer(Job job) {
  std::unique_lock lock(state_->mu);
  if (!state_->ids.insert(job.ID).second) return false;
  const std::string key = job.PrinterKey;
  Lane& lane = state_->lanes[key];
  lane.jobs.emplace_back(std::move(job), std::chrono::steady_clock::now());
  if (lane.running) return true;
  lane.running = true;
  lock.unlock();
  // With no task to be had, the lane prints here: late rather than never.
  if (!state_->pool.TryPost([s = state_, key] { drain(s, key); })) drain(state_, key);
  return true;
}

void PrinterLanes::drain(const std::shared_ptr<State>& s, const std::string& key) {
  std::unique_lock lock(s->mu);
  for (;;) {
    auto it = s->lanes.find(key);
    if (it == s->lanes.end()) return;
    if (it->second.jobs.empty()) {
      s->lanes.erase(it);
      return;
    }
    Job job = std::move(it->second.jobs.front().first);
    it->second.jobs.pop_front();
    lock.unlock();
    s->run(job);
    lock.lock();
    s->ids.erase(job.ID);
    s->room.notify_all();
  }
}

bool PrinterLanes::WaitForRoom(const Context& ctx) const {
  // Registered before the lock is taken: the callback takes it itself.
  const auto wake = ctx.OnDone([s = state_] {
    std::lock_guard l(s->mu);
    s->room.notify_all();
  });
  std::unique_lock lock(state_->mu);
  state_->room.wait(lock, [&] { return ctx.Done() || state_->ids.size() < state_->bound; });
  return state_->ids.size() < state_->bound;
}

std::size_t PrinterLanes::DropWaiting() {
  std::lock_guard lock(state_->mu);
  std::size_t dropped = 0;
  for (auto& [key, lane] : state_->lanes) {
    for (const auto& [job, since] : lane.jobs) state_->ids.erase(job.ID);
    dropped += lane.jobs.size();
    lane.jobs.clear();
  }
  state_->room.notify_all();
  return dropped;
}

void PrinterLanes::WaitIdle() const {
  std::unique_lock lock(state_->mu);
  state_->room.wait(lock, [&] { return state_->ids.empty(); });
}

std::map<std::string, PrinterLanes::Queue> PrinterLanes::Waiting() const {
  std::lock_guard lock(state_->mu);
  std::map<std::string, Queue> out;
  for (const auto& [key, lane] : state_->lanes) {
    if (lane.jobs.empty()) continue;
    out[key] = Queue{lane.jobs.size(), lane.jobs.front().second};
  }
  return out;
}

std::size_t PrinterLanes::Held() const {
  std::lock_guard lock(state_->mu);
  return state_->ids.size();
}

bool PrinterLanes::Holds(const std::string& key) const {
  std::lock_guard lock(state_->mu);
  return state_->lanes.contains(key);
}

}  // namespace qb
