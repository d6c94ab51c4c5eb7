#include "core/logging/log.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include "base/os.h"
#include "base/text.h"
#include "core/paths/paths.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

// A log file larger than this is moved aside at start-up.
constexpr std::uintmax_t kRotateAbove = 5 * 1024 * 1024;

struct Logger {
  std::mutex mu;
  LogSink console = &os::WriteStdout;
  std::unique_ptr<os::AppendFile> file;
};

Logger& TheLogger() {
  static auto* logger = new Logger();  // used until the very end of the process
  return *logger;
}

}  // namespace

void LogLine(std::string_view message) {
  std::string line = FormatLogStamp(ToLocalTime(std::chrono::system_clock::now()));
  line += ' ';
  line += message;
  if (line.back() != '\n') line += '\n';
  Logger& log = TheLogger();
  std::lock_guard lock(log.mu);
  // A failure on one side does not keep the line from the other.
  (void)log.console(line);
  if (log.file) (void)log.file->Write(line);
}

Result<std::string> SetupLogging() {
  fs::path dir = os::Path(logDir());
  if (auto made = os::CreateDirs(dir); !made) return Fail(made.error());
  std::error_code ec;
  fs::path path = dir / "quillbark-agent.log";
  std::uintmax_t size = fs::file_size(path, ec);
  if (!ec && size > kRotateAbove) {
    fs::path previous = path;
    previous += ".1";
    (void)os::Rename(path, previous);
  }
  auto file = os::OpenAppend(path);
  if (!file) return Fail(file.error());
  Logger& log = TheLogger();
  std::lock_guard lock(log.mu);
  log.file = std::move(*file);
  return os::PathText(path);
}

LogSink SetConsoleSinkForTest(LogSink sink) {
  Logger& log = TheLogger();
  std::lock_guard lock(log.mu);
  LogSink old = log.console;
  log.console = sink;
  return old;
}

void DetachLogFileForTest() {
  Logger& log = TheLogger();
  std::lock_guard lock(log.mu);
  log.file.reset();
}

}  // namespace qb
