#include "core/logging/log.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include "base/os.h"
#include "base/text.h"
#include "core/paths/folder_trust.h"
#include "core/paths/paths.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

// A log file larger than this is moved aside, at start-up and while the
// agent runs.
constexpr std::uint64_t kRotateAbove = 5 * 1024 * 1024;
// How much a log that could not be rotated grows before the next try.
constexpr std::uint64_t kRetryRotationAfter = 1024 * 1024;

struct Logger {
  std::mutex mu;
  LogSink console = &os::WriteStdout;
  std::unique_ptr<os::AppendFile> file;
  fs::path path;           // of the file, while one is attached
  std::uint64_t size = 0;  // its size as this process has seen it grow
  std::uint64_t rotate_above = kRotateAbove;
  // After a rotation that failed (another program holds the file), the
  // next try waits until the file has grown this far.
  std::uint64_t retry_above = 0;
};

// Moves the file to its ".1" name, replacing an older one, when it is larger
// than the bound; a failed move is ignored, as at start-up.
void rotateIfLarge(const fs::path& path, std::uint64_t bound) {
  if (!trust::CheckBeforeOpen(os::PathText(path))) return;
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size <= bound) return;
  fs::path previous = path;
  previous += ".1";
  (void)os::Rename(path, previous, /*wait_for_holders=*/false);
}

// The log file opened for appending, where no link has come into its path
// (trust::CheckBeforeOpen: the system's agent).
Result<std::unique_ptr<os::AppendFile>> openLog(const fs::path& path) {
  if (auto free = trust::CheckBeforeOpen(os::PathText(path)); !free) return Fail(free.error());
  return os::OpenAppend(path);
}

// While running: the file is closed, moved aside and opened anew; the lines
// go on to the console when the new file cannot be opened.
void rotateLocked(Logger& log) {
  log.file.reset();
  rotateIfLarge(log.path, log.rotate_above);
  auto reopened = openLog(log.path);
  if (reopened) log.file = std::move(*reopened);
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(log.path, ec);
  log.size = ec ? 0 : size;
  log.retry_above = log.size > log.rotate_above ? log.size + kRetryRotationAfter : 0;
}

Logger& TheLogger() {
  static auto* logger = new Logger();  // used until the very end of the process
  return *logger;
}

}  // namespace

void LogLine(std::string_view message) {
  std::string line = FormatLogStamp(ToLocalTime(std::chrono::system_clock::now()));
  line += ' ';
  // One call, one line: a text from elsewhere (a printer key, a server's
  // error) cannot start a line of its own.
  if (message.ends_with('\n')) message.remove_suffix(1);
  line += EscapeControls(message);
  line += '\n';
  Logger& log = TheLogger();
  std::lock_guard lock(log.mu);
  // A failure on one side does not keep the line from the other.
  (void)log.console(line);
  if (!log.file) return;
  if (log.size > log.rotate_above && log.size > log.retry_above) rotateLocked(log);
  if (log.file && log.file->Write(line)) log.size += line.size();
}

Result<std::string> SetupLogging() {
  fs::path dir = os::Path(logDir());
  if (auto made = os::CreateDirs(dir); !made) return Fail(made.error());
  fs::path path = dir / "quillbark-agent.log";
  Logger& log = TheLogger();
  std::lock_guard lock(log.mu);
  rotateIfLarge(path, log.rotate_above);
  auto file = openLog(path);
  if (!file) return Fail(file.error());
  log.file = std::move(*file);
  log.path = path;
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  log.size = ec ? 0 : size;
  return os::PathText(path);
}

void WriteToAgentLog(std::string_view stamped_line) {
  Logger& log = TheLogger();
  {
    std::lock_guard lock(log.mu);
    if (log.file) {
      if (log.file->Write(stamped_line)) log.size += stamped_line.size();
      return;
    }
  }
  const fs::path dir = os::Path(logDir());
  if (!os::CreateDirs(dir)) return;
  if (auto file = openLog(dir / "quillbark-agent.log")) (void)(*file)->Write(stamped_line);
}

void SetLogRotateSizeForTest(std::uint64_t bytes) {
  Logger& log = TheLogger();
  std::lock_guard lock(log.mu);
  log.rotate_above = bytes;
}

void RepeatedFailure::Failed(const std::string& text) {
  if (count_ > 0 && text == text_) {
    ++count_;
    return;
  }
  Logf("%s: %s", what_, text);
  text_ = text;
  count_ = 1;
  since_ = FormatLogStamp(ToLocalTime(std::chrono::system_clock::now()));
}

void RepeatedFailure::Cleared() {
  if (count_ == 0) return;
  Logf("%s: %s (%d keer sinds %s); het lukt weer", what_, text_, count_, since_);
  count_ = 0;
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
  log.path.clear();
  log.size = 0;
}

}  // namespace qb
