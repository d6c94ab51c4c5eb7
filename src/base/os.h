// The operating system's services that every part needs, behind one neutral
// interface: os_posix.cpp and os_win.cpp implement it. Texts are UTF-8 on
// both platforms; the Windows side goes through the wide-character APIs.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qb::os {

// A path from UTF-8 text, and back.
std::filesystem::path Path(std::string_view utf8);
std::string PathText(const std::filesystem::path& p);

// The variable's value, or nullopt when it is not defined.
std::optional<std::string> GetEnv(std::string_view name);
// Sets (or with nullopt removes) a variable of this process.
void SetEnv(std::string_view name, const std::optional<std::string>& value);

// The program's arguments as UTF-8 texts, the program's name left out.
std::vector<std::string> Args(int argc, char** argv);

// The running program's own file, when it can be determined.
std::optional<std::string> ExecutablePath();

// The computer's name as the system gives it; empty when it cannot be read.
std::string HostName();

// n bytes from the system's cryptographic random source.
Result<std::string> RandomBytes(std::size_t n);

// The whole file; error kind ErrNotExist (through errors::Is) when missing.
Result<std::string> ReadFile(const std::filesystem::path& p);
const Error& ErrNotExist();

// Creates or truncates the file with owner-only access where the system has
// modes, writes data and flushes it to the disk before closing.
Result<void> WriteFileSynced(const std::filesystem::path& p, std::string_view data);

// Moves from onto to, replacing a file that is there.
Result<void> Rename(const std::filesystem::path& from, const std::filesystem::path& to);

// A file opened for appending (created when missing).
class AppendFile {
 public:
  virtual ~AppendFile() = default;
  // Writes all of data; false on failure.
  virtual bool Write(std::string_view data) = 0;
};
Result<std::unique_ptr<AppendFile>> OpenAppend(const std::filesystem::path& p);

// Writes to standard output; false when there is none or the write failed.
bool WriteStdout(std::string_view data);
// Writes to standard error.
bool WriteStderr(std::string_view data);

}  // namespace qb::os
