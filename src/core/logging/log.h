// The agent logger: one line per call, "2026/12/15 06:05:09 message", on
// standard output and, once SetupLogging has succeeded, in the agent log file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/format.h"

namespace qb {

// Writes one line (a line feed is added when the message lacks one). Lines
// from several threads never interleave. Never fails visibly.
void LogLine(std::string_view message);

// printf-style (see base/format.h) through the agent logger.
template <class... Args>
void Logf(std::string_view format, const Args&... args) {
  LogLine(Sprintf(format, args...));
}

// A failure that comes back at every check (a spooler that does not
// answer): logged when a stretch of it begins or its text changes, and once
// when it clears, with how often it came and since when, so that a service
// that runs for months does not write the same line every 30 s.
class RepeatedFailure {
 public:
  explicit RepeatedFailure(std::string what) : what_(std::move(what)) {}
  void Failed(const std::string& text);
  void Cleared();

 private:
  std::string what_;
  std::string text_;
  int count_ = 0;
  std::string since_;
};

// Rotates and opens quillbark-agent.log in the log directory and attaches it
// to the logger; returns the log file's path. While the agent runs, the file
// is rotated the same way as soon as it has grown past 5 MiB.
Result<std::string> SetupLogging();

// Writes a line that already has its time (and its line feed) to the agent
// log alone, not to the console: to the attached file, or else for this one
// line to the file in the log folder, when that folder can be made. For a
// start error that the user is shown in another way.
void WriteToAgentLog(std::string_view stamped_line);

// Where the console half of the logger writes; standard output unless a test
// replaces it. Returns the previous sink.
using LogSink = bool (*)(std::string_view);
LogSink SetConsoleSinkForTest(LogSink sink);
// Detaches and closes the log file (tests only).
void DetachLogFileForTest();
// The size above which the log file is rotated (tests only; 5 MiB).
void SetLogRotateSizeForTest(std::uint64_t bytes);

}  // namespace qb
