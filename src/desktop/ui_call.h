// A call that another thread hands to the UI thread and waits for; the
// platform files share it.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace qb::desktop {

// A call waiting for the UI thread.
struct UICall {
  std::function<void()> fn;
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  bool done = false;
  bool cancelled = false;
};

}  // namespace qb::desktop
