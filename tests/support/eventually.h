// Waiting in tests for something that another thread or process brings
// about: asked every 10 ms, for up to 30 s.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace qb::test {

inline bool Eventually(const std::function<bool()>& ok) {
  for (int i = 0; i < 3000; ++i) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ok();
}

}  // namespace qb::test
