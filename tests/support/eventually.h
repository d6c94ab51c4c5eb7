// Waiting in tests for something that another thread or process brings
// about: asked every 10 ms until it holds or the time-out has passed.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "base/format.h"

namespace qb::test {

// True as soon as ok() is; false when it still isn't after timeout.
[[nodiscard]] inline bool Eventually(const std::function<bool()>& ok, Duration timeout = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!ok()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace qb::test
