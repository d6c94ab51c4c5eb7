#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace qb {

const Error& ErrCanceled() {
  static const Error err("context canceled");
  return err;
}

const Error& ErrDeadlineExceeded() {
  static const Error err("context deadline exceeded");
  return err;
}

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Error> err;
  std::optional<Clock::time_point> deadline;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::uint64_t next_id = 1;
  // Set once every callback has run; waiters return only then, and a
  // registration that goes away waits for it (see Registration::Release).
  bool fired = false;
  std::thread::id firing;
  // Ends this context; returns false when it had already ended. Done() is
  // true before the callbacks run, so that they may look at it.
  bool End(const Error& reason) {
    std::map<std::uint64_t, std::function<void()>> fire;
    {
      std::lock_guard lock(mu);
      if (err) return false;
      err = reason;
      firing = std::this_thread::get_id();
      fire.swap(callbacks);
    }
    for (auto& [id, fn] : fire) fn();
    fire.clear();
    {
      std::lock_guard lock(mu);
      fired = true;
    }
    cv.notify_all();
    return true;
  }
};

namespace {

// One thread for the whole process ends contexts whose deadline has passed.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static auto* timer = new DeadlineTimer();  // lives until the process ends
    return *timer;
  }

  // Ends state at at; returns the entry's id for Remove.
  std::uint64_t Add(Context::Clock::time_point at, const std::shared_ptr<Context::State>& state) {
    std::uint64_t id = 0;
    {
      std::lock_guard lock(mu_);
      if (!started_) {
        std::thread([this] { Run(); }).detach();
        started_ = true;
      }
      id = next_id_++;
      index_.emplace(id, queue_.emplace(at, Entry{id, state}));
    }
    cv_.notify_one();
    return id;
  }

  // Drops the entry of a context that ended before its deadline, so that a
  // long time-out does not keep it until then.
  void Remove(std::uint64_t id) {
    std::lock_guard lock(mu_);
    if (auto it = index_.find(id); it != index_.end()) {
      queue_.erase(it->second);
      index_.erase(it);
    }
  }

  std::size_t Pending() {
    std::lock_guard lock(mu_);
    return queue_.size();
  }

 private:
  void Run() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = queue_.begin();
      if (Context::Clock::now() < first->first) {
        // A copy: Remove may erase the entry while this waits.
        const auto when = first->first;
        cv_.wait_until(lock, when);
        continue;
      }
      std::weak_ptr<Context::State> weak = first->second.state;
      index_.erase(first->second.id);
      queue_.erase(first);
      lock.unlock();
      if (auto state = weak.lock()) state->End(ErrDeadlineExceeded());
      lock.lock();
    }
  }

  struct Entry {
    std::uint64_t id;
    std::weak_ptr<Context::State> state;
  };
  using Queue = std::multimap<Context::Clock::time_point, Entry>;

  std::mutex mu_;
  std::condition_variable cv_;
  Queue queue_;
  std::unordered_map<std::uint64_t, Queue::iterator> index_;
  std::uint64_t next_id_ = 1;
  bool started_ = false;
};

}  // namespace

Context Context::Background() { return Context(nullptr); }

std::size_t PendingDeadlinesForTest() { return DeadlineTimer::Get().Pending(); }

bool Context::Done() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mu);
  return state_->err.has_value();
}

std::optional<Error> Context::Err() const {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mu);
  return state_->err;
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

bool Context::Wait(Duration d) const {
  if (!state_) {
    std::this_thread::sleep_for(d);
    return false;
  }
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, d, [&] { return state_->fired; });
}

void Context::WaitDone() const {
  if (!state_) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->fired; });
}

Context::Registration Context::OnDone(std::function<void()> fn) const {
  Registration reg;
  if (!state_) return reg;
  {
    std::unique_lock lock(state_->mu);
    if (!state_->err) {
      reg.id_ = state_->next_id++;
      state_->callbacks.emplace(reg.id_, std::move(fn));
      reg.ctx_ = state_;
      return reg;
    }
  }
  fn();
  return reg;
}

void Context::Registration::Release() {
  if (auto ctx = ctx_.lock()) {
    std::unique_lock lock(ctx->mu);
    ctx->callbacks.erase(id_);
    // The callback may be running on the thread that ends the context: what
    // it uses must outlive it, so wait (unless this is that thread).
    if (ctx->err && ctx->firing != std::this_thread::get_id()) ctx->cv.wait(lock, [&] { return ctx->fired; });
  }
  ctx_.reset();
}

Context::Registration& Context::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    Release();
    ctx_ = std::move(other.ctx_);
    id_ = other.id_;
  }
  return *this;
}

Context::Registration::~Registration() { Release(); }

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto state = std::make_shared<Context::State>();
  if (parent.state_) {
    std::lock_guard lock(parent.state_->mu);
    state->deadline = parent.state_->deadline;
  }
  Context child(state);
  std::weak_ptr<Context::State> weak = state;
  // The parent's ending ends the child; the registration lives in the child's
  // state so that it goes away with the child.
  std::weak_ptr<Context::State> parent_weak = parent.state_;
  auto reg = std::make_shared<Context::Registration>(parent.OnDone([weak, parent_weak] {
    auto s = weak.lock();
    auto p = parent_weak.lock();
    if (!s || !p) return;
    std::optional<Error> reason;
    {
      std::lock_guard lock(p->mu);
      reason = p->err;
    }
    s->End(reason ? *reason : ErrCanceled());
  }));
  CancelFunc cancel = [weak, reg]() mutable {
    if (auto s = weak.lock()) s->End(ErrCanceled());
  };
  {
    std::lock_guard lock(state->mu);
    // Keep the parent registration alive exactly as long as the child: drop it
    // when the child ends.
    state->callbacks.emplace(0, [reg] {});
  }
  return {child, cancel};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout) {
  auto [child, cancel] = WithCancel(parent);
  auto at = Context::Clock::now() + timeout;
  {
    std::lock_guard lock(child.state_->mu);
    if (!child.state_->deadline || at < *child.state_->deadline) child.state_->deadline = at;
  }
  if (timeout <= Duration::zero()) {
    child.state_->End(ErrDeadlineExceeded());
  } else {
    const std::uint64_t entry = DeadlineTimer::Get().Add(at, child.state_);
    bool ended = false;
    {
      std::lock_guard lock(child.state_->mu);
      ended = child.state_->err.has_value();
      if (!ended) {
        child.state_->callbacks.emplace(child.state_->next_id++, [entry] { DeadlineTimer::Get().Remove(entry); });
      }
    }
    if (ended) DeadlineTimer::Get().Remove(entry);
  }
  return {child, cancel};
}

Context WithoutCancel(const Context& /*parent*/) { return Context::Background(); }

}  // namespace qb
