#include "core/agent/lanes.h"

namespace qb {

namespace {

// Lane tasks wait for a worker without a bound of their own: there is at
// most one per printer, and the jobs are bounded before they are offered.
constexpr std::size_t kTaskQueue = std::size_t{1} << 20;

}  // namespace

PrinterLanes::State::State(std::size_t workers, std::size_t b, std::size_t bb)
    : bound(b), byte_bound(bb), pool(workers, kTaskQueue) {}

PrinterLanes::PrinterLanes(std::size_t workers, std::size_t bound, std::size_t byte_bound)
    : state_(std::make_shared<State>(workers, bound, byte_bound)) {}

PrinterLanes::Offered PrinterLanes::Offer(HeldJob job, Run run) {
  std::unique_lock lock(state_->mu);
  if (state_->stopped) return Offered::kStopped;
  if (!state_->ids.insert(job.job.ID).second) return Offered::kHeld;
  state_->bytes += job.decoded.data.size();
  const std::string key = job.job.PrinterKey;
  const auto [it, made] = state_->lanes.try_emplace(key);
  it->second.jobs.push_back(Entry{std::move(job), std::move(run), std::chrono::steady_clock::now()});
  lock.unlock();
  // A lane that existed has its task already.
  if (made) post(state_, key);
  return Offered::kQueued;
}

void PrinterLanes::post(const std::shared_ptr<State>& s, const std::string& key) {
  // The queue has room for a task per printer; should it ever be full, the
  // job prints here: late rather than never.
  if (!s->pool.TryPost([s, key] { printNext(s, key); })) printNext(s, key);
}

void PrinterLanes::printNext(const std::shared_ptr<State>& s, const std::string& key) {
  std::unique_lock lock(s->mu);
  auto it = s->lanes.find(key);
  if (it == s->lanes.end()) return;
  if (it->second.jobs.empty()) {
    s->lanes.erase(it);
    return;
  }
  Entry next = std::move(it->second.jobs.front());
  it->second.jobs.pop_front();
  ++s->running;
  lock.unlock();
  Then then = next.run(next.job);
  next.run = nullptr;  // its captures go before the job counts as ended
  const std::int64_t id = next.job.job.ID;
  const std::size_t bytes = next.job.decoded.data.size();
  next.job = HeldJob{};  // its bytes go before the job counts as ended
  lock.lock();
  s->ids.erase(id);
  s->bytes -= bytes;
  s->room.notify_all();
  lock.unlock();
  if (then) then();
  then = nullptr;
  lock.lock();
  --s->running;
  s->room.notify_all();
  it = s->lanes.find(key);
  if (it == s->lanes.end()) return;
  if (it->second.jobs.empty()) {
    s->lanes.erase(it);
    return;
  }
  lock.unlock();
  post(s, key);
}

bool PrinterLanes::WaitForRoom(const Context& ctx, Duration most, std::size_t bytes) const {
  // Registered before the lock is taken: the callback takes it itself.
  const auto wake = ctx.OnDone([s = state_] {
    std::lock_guard l(s->mu);
    s->room.notify_all();
  });
  std::unique_lock lock(state_->mu);
  state_->room.wait_for(lock, most, [&] { return ctx.Done() || state_->roomFor(bytes); });
  return !ctx.Done() && state_->roomFor(bytes);
}

std::size_t PrinterLanes::DropWaiting() {
  std::lock_guard lock(state_->mu);
  std::size_t dropped = 0;
  for (auto& [key, lane] : state_->lanes) {
    for (const Entry& e : lane.jobs) {
      state_->ids.erase(e.job.job.ID);
      state_->bytes -= e.job.decoded.data.size();
    }
    dropped += lane.jobs.size();
    lane.jobs.clear();
  }
  state_->room.notify_all();
  return dropped;
}

std::size_t PrinterLanes::Stop() {
  {
    std::lock_guard lock(state_->mu);
    state_->stopped = true;
  }
  return DropWaiting();
}

void PrinterLanes::WaitIdle() const {
  std::unique_lock lock(state_->mu);
  state_->room.wait(lock, [&] { return state_->ids.empty() && state_->running == 0; });
}

std::map<std::string, PrinterLanes::Queue> PrinterLanes::Waiting() const {
  std::lock_guard lock(state_->mu);
  std::map<std::string, Queue> out;
  for (const auto& [key, lane] : state_->lanes) {
    if (lane.jobs.empty()) continue;
    out[key] = Queue{lane.jobs.size(), lane.jobs.front().since};
  }
  return out;
}

std::size_t PrinterLanes::Held() const {
  std::lock_guard lock(state_->mu);
  return state_->ids.size();
}

std::size_t PrinterLanes::HeldBytes() const {
  std::lock_guard lock(state_->mu);
  return state_->bytes;
}

bool PrinterLanes::Holds(const std::string& key) const {
  std::lock_guard lock(state_->mu);
  return state_->lanes.contains(key);
}

}  // namespace qb
