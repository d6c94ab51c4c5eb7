// Collects the agent log's lines in memory for the length of a scope.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "core/logging/log.h"

namespace qb::testing {

class LogCapture {
 public:
  LogCapture() { old_ = SetConsoleSinkForTest(&Sink); }
  ~LogCapture() { SetConsoleSinkForTest(old_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything logged so far, stamps included.
  static std::string Text() {
    std::lock_guard lock(Mu());
    return Buffer();
  }
  static void Clear() {
    std::lock_guard lock(Mu());
    Buffer().clear();
  }
  // How often text occurs in the log.
  static int Count(const std::string& text) {
    std::string all = Text();
    int n = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++n;
    return n;
  }
  // Waits (up to 10 s) until text has occurred at least times times.
  static bool WaitFor(const std::string& text, int times = 1) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Count(text) < times) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  static std::mutex& Mu() {
    static std::mutex mu;
    return mu;
  }
  static std::string& Buffer() {
    static std::string buffer;
    return buffer;
  }
  static bool Sink(std::string_view line) {
    std::lock_guard lock(Mu());
    Buffer() += line;
    return true;
  }
  LogSink old_ = nullptr;
};

}  // namespace qb::testing
