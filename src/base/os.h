// The operating system's services that every part needs, behind one neutral
// interface: os_posix.cpp and os_win.cpp implement it. Texts are UTF-8 on
// both platforms; the Windows side goes through the wide-character APIs.
#pragma once

#include <cstddef>
#include <cstdint>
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
// This process's environment, "NAME=value" each, for a program it starts:
// copied under the lock that SetEnv takes, so that no change tears it.
std::vector<std::string> Environment();

// The program's arguments as UTF-8 texts, the program's name left out.
std::vector<std::string> Args(int argc, char** argv);

// The running program's own file, when it can be determined.
std::optional<std::string> ExecutablePath();

// This process's number.
std::int64_t CurrentProcessId();

// The computer's name as the system gives it; empty when it cannot be read.
std::string HostName();
// The operating system's name and version, for a support report
// ("Linux 6.1.0-18-amd64", "Windows 10.0.19045").
std::string SystemDescription();

// n bytes from the system's cryptographic random source.
Result<std::string> RandomBytes(std::size_t n);

// The whole file; error kind ErrNotExist (through errors::Is) when missing.
Result<std::string> ReadFile(const std::filesystem::path& p);
const Error& ErrNotExist();
// The kind of an error that the system's access rights caused.
const Error& ErrPermission();

// How a new file is protected on Windows: a protected DACL for its owner,
// SYSTEM and the Administrators; the rights that its folder hands down; or
// a protected DACL for SYSTEM and the Administrators alone. POSIX systems
// always make the file with mode 0600.
enum class FileProtection { kOwnerOnly, kInherit, kMachineOnly };

// Creates or truncates the file with owner-only access (mode 0600; on
// Windows a new file, protected as protection says, that replaces one that
// was there), writes data and flushes it to the disk before closing.
Result<void> WriteFileSynced(const std::filesystem::path& p, std::string_view data,
                             FileProtection protection = FileProtection::kOwnerOnly);

// Moves from onto to, replacing a file that is there. On Windows a file
// that another program holds for a moment is tried again for up to 2 s,
// unless wait_for_holders is false (a rotation that can wait for the next
// line); a hold that stays is named in the error.
Result<void> Rename(const std::filesystem::path& from, const std::filesystem::path& to, bool wait_for_holders = true);

// A file opened for appending (created when missing; with owner_only, with
// access for its owner alone where the system has modes).
class AppendFile {
 public:
  virtual ~AppendFile() = default;
  // Writes all of data; false on failure, and then the file is as it was.
  virtual bool Write(std::string_view data) = 0;
};
Result<std::unique_ptr<AppendFile>> OpenAppend(const std::filesystem::path& p, bool owner_only = false);

// Creates the folder and its missing parents, with mode 0755 where the
// system has modes (the umask may take more away).
Result<void> CreateDirs(const std::filesystem::path& p);

// A file as it is now: which file it is (device and file number; a file
// replaced by another has other ones), its size and its last change.
struct FileInfo {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;

  [[nodiscard]] bool SameFile(const FileInfo& o) const { return device == o.device && file == o.file; }
};
// Error kind ErrNotExist when the file is missing.
Result<FileInfo> Stat(const std::filesystem::path& p);

// A file opened for reading; the information is that of the open file.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  [[nodiscard]] virtual Result<FileInfo> Info() const = 0;
  // Everything from offset to the end, or at most max bytes of it (fewer
  // only at the end of the file).
  virtual Result<std::string> ReadFrom(std::uint64_t offset, std::size_t max = SIZE_MAX) = 0;
};
// Error kind ErrNotExist when the file is missing.
Result<std::unique_ptr<ReadableFile>> OpenRead(const std::filesystem::path& p);

// An exclusive lock on a file, held until the object is destroyed or the
// process ends (the system then drops it, also after a crash). The file
// holds the holder's process number as text, for whom it may concern.
class FileLock {
 public:
  virtual ~FileLock() = default;
};
// Takes the lock without waiting, creating the file when it is missing
// (mode 0644; on Windows with the rights its folder hands down). Error kind
// ErrLocked when another process holds it.
Result<std::unique_ptr<FileLock>> LockFile(const std::filesystem::path& p);
const Error& ErrLocked();
// The process number that the lock's holder wrote into the file; nullopt
// when none can be read.
std::optional<std::int64_t> LockHolder(const std::filesystem::path& p);

// Keeps the allocator's memory small for a program that runs for months:
// on Linux glibc keeps at most two arenas instead of one per core's worth
// of threads (nothing to do on Windows). Called first thing in main.
void LimitAllocatorArenas();

// Writes to standard output; false when there is none or the write failed.
bool WriteStdout(std::string_view data);
// Writes to standard error.
bool WriteStderr(std::string_view data);

}  // namespace qb::os
