#include "base/sync.h"

namespace qb {

void WaitGroup::Add(int n) {
  std::lock_guard lock(mu_);
  count_ += n;
}

void WaitGroup::Done() {
  bool zero = false;
  {
    std::lock_guard lock(mu_);
    zero = --count_ <= 0;
  }
  if (zero) cv_.notify_all();
}

void WaitGroup::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return count_ <= 0; });
}

bool WaitGroup::WaitFor(Duration timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return count_ <= 0; });
}

void Notice::Post() {
  {
    std::lock_guard lock(mu_);
    pending_ = true;
  }
  cv_.notify_all();
}

bool Notice::TryTake() {
  std::lock_guard lock(mu_);
  bool had = pending_;
  pending_ = false;
  return had;
}

bool Notice::Take(const Context& ctx) {
  auto reg = ctx.OnDone([this] {
    // Taking the lock orders this wake-up after the waiter's check.
    { std::lock_guard lock(mu_); }
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  // Looked at again every second as well: a wake-up that the platform's
  // condition variable loses (seen once with MinGW's under Wine, a
  // supervisor that never saw its stop) then costs a second, not the stop.
  while (!pending_ && !ctx.Done()) cv_.wait_for(lock, std::chrono::seconds(1));
  if (!pending_) return false;
  pending_ = false;
  return true;
}

}  // namespace qb
