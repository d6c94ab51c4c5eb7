// Collects the agent log's lines in memory for the length of a scope.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "core/logging/log.h"
#include "support/eventually.h"

namespace qb::test {

class LogCapture {
 public:
  LogCapture() {
    Clear();
    old_ = SetConsoleSinkForTest(&Sink);
  }
  ~LogCapture() { SetConsoleSinkForTest(old_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything logged so far, stamps included.
  static std::string Text() {
    std::lock_guard lock(Mu());
    return Buffer();
  }
  // The messages, without time stamp and line feed.
  static std::vector<std::string> Messages() {
    std::vector<std::string> out;
    std::string all = Text();
    for (std::size_t at = 0; at < all.size();) {
      std::size_t end = all.find('\n', at);
      if (end == std::string::npos) end = all.size();
      out.push_back(all.substr(at + kStampLength, end - at - kStampLength));
      at = end + 1;
    }
    return out;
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
    return Eventually([&] { return Count(text) >= times; }, std::chrono::seconds(10));
  }

 private:
  static constexpr std::size_t kStampLength = 20;  // "2026/12/15 06:05:09 "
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

}  // namespace qb::test
