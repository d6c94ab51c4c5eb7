// The agent logger: one line per call, "2026/12/15 06:05:09 message", on
// standard output and, once SetupLogging has succeeded, in the agent log file.
#pragma once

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

// Rotates and opens quillbark-agent.log in the log directory and attaches it
// to the logger; returns the log file's path.
Result<std::string> SetupLogging();

// Where the console half of the logger writes; standard output unless a test
// replaces it. Returns the previous sink.
using LogSink = bool (*)(std::string_view);
LogSink SetConsoleSinkForTest(LogSink sink);
// Detaches and closes the log file (tests only).
void DetachLogFileForTest();

}  // namespace qb
