// base/os.h on Linux and other POSIX systems.
#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "base/os.h"
#include "base/text.h"
#include "base/tm.h"

extern char** environ;

namespace qb::os {
namespace {

std::string ErrnoText(int err) {
  char buf[256];
  // GNU strerror_r may return a static text instead of filling buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return text;
}

// Takes the error number as a value, since the calls that build the text may change errno. The
// kind attached lets a caller tell a missing file or refused access from other failures without
// reading the text.
Error OpError(std::string_view op, const std::filesystem::path& p, int err) {
  std::string msg = std::string(op) + " " + PathText(p) + ": " + ErrnoText(err);
  if (err == ENOENT) return {std::move(msg), ErrNotExist()};
  if (err == EACCES || err == EPERM) return {std::move(msg), ErrPermission()};
  return Error(std::move(msg));
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // write may take only a part, as with a full pipe or disk: with 10 bytes and n = 4 the next
    // round sends the last 6. A signal before any byte went out gives EINTR, and the same bytes
    // are sent again.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

class PosixAppendFile : public AppendFile {
 public:
  explicit PosixAppendFile(int fd) : fd_(fd) {}
  ~PosixAppendFile() override { ::close(fd_); }
  PosixAppendFile(const PosixAppendFile&) = delete;
  PosixAppendFile& operator=(const PosixAppendFile&) = delete;
  bool Write(std::string_view data) override {
    struct stat st {};
    const bool sized = ::fstat(fd_, &st) == 0;
    if (WriteAll(fd_, data)) return true;
    // What got in of a failed write (a disk that filled up) is taken back,
    // so that the next write does not continue a broken line; only when
    // the file grew by no more than this write, so that a line another
    // process appended meanwhile stays.
    const int err = errno;
    struct stat now {};
    // With 100 bytes before, a text of 50 and 120 bytes now, the file is cut back to 100; at 150
    // or more it is left alone.
    if (sized && ::fstat(fd_, &now) == 0 && now.st_size > st.st_size &&
        static_cast<std::uint64_t>(now.st_size - st.st_size) < data.size()) {
      (void)::ftruncate(fd_, st.st_size);
    }
    // fstat and ftruncate may have changed errno; the caller should find the cause of the failed
    // write.
    errno = err;
    return false;
  }

 private:
  int fd_;
};

}  // namespace

std::optional<std::string> GetEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

namespace {
std::mutex& environmentLock() {
  static std::mutex mu;
  return mu;
}
}  // namespace

void SetEnv(std::string_view name, const std::optional<std::string>& value) {
  std::lock_guard lock(environmentLock());
  if (value) {
    ::setenv(std::string(name).c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(std::string(name).c_str());
  }
}

std::vector<std::string> Environment() {
  std::lock_guard lock(environmentLock());
  std::vector<std::string> out;
  // environ ends with a null pointer. The texts are copied while the lock is held, because setenv
  // may move or replace what they point to.
  for (char** e = environ; *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

std::vector<std::string> Args(int argc, char** argv) { return {argv + (argc > 0 ? 1 : 0), argv + argc}; }

std::optional<std::string> ExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  // readlink adds no terminating zero and cuts a long path without an error, so a completely
  // filled buffer counts as cut.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

std::int64_t CurrentProcessId() { return static_cast<std::int64_t>(::getpid()); }

std::string HostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

std::string SystemDescription() {
  utsname u{};
  if (::uname(&u) != 0) return "onbekend";
  return std::string(u.sysname) + " " + u.release;
}

Result<std::string> RandomBytes(std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    // getrandom may give fewer bytes than asked for on a large request, so got counts on until the
    // text is full.
    ssize_t r = ::getrandom(out.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Fail(Error("getrandom: " + ErrnoText(errno)));
    }
    got += static_cast<std::size_t>(r);
  }
  return out;
}

Result<std::string> ReadFile(const std::filesystem::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(OpError("open", p, errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail(OpError("read", p, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<void> WriteFileSynced(const std::filesystem::path& p, std::string_view data, FileProtection /*protection*/) {
  // O_TRUNC empties an existing file at once, so a later failure does not bring its old contents
  // back. Writing to another file and then calling Rename keeps the old one whole until the new
  // one is ready.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(OpError("open", p, errno));
  if (!WriteAll(fd, data)) {
    int err = errno;
    ::close(fd);
    return Fail(OpError("write", p, err));
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return Fail(OpError("sync", p, err));
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) return Fail(OpError("close", p, errno));
  return {};
}

Result<void> Rename(const std::filesystem::path& from, const std::filesystem::path& to, bool /*wait_for_holders*/) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return Fail(Error("rename " + PathText(from) + " " + PathText(to) + ": " + ErrnoText(errno)));
  }
  return {};
}

Result<std::unique_ptr<AppendFile>> OpenAppend(const std::filesystem::path& p, bool owner_only) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, owner_only ? 0600 : 0644);
  if (fd < 0) return Fail(OpError("open", p, errno));
  return std::unique_ptr<AppendFile>(std::make_unique<PosixAppendFile>(fd));
}

// Climbs to the first parent that exists and makes the missing folders on the way back: with only
// /a there, /a/b/c leads to mkdir of /a/b and then of /a/b/c.
Result<void> CreateDirs(const std::filesystem::path& p) {
  if (p.empty()) return {};
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(OpError("mkdir", p, ENOTDIR));
  }
  const std::filesystem::path parent = p.parent_path();
  // The parent of / is / itself, and a relative name such as x has an empty one; both end the
  // recursion.
  if (!parent.empty() && parent != p) {
    if (auto made = CreateDirs(parent); !made) return made;
  }
  // EEXIST is no failure: another process may have made the folder since the stat, and for "a/b/"
  // the recursion has already made a/b.
  if (::mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) return Fail(OpError("mkdir", p, errno));
  return {};
}

namespace {

FileInfo InfoOf(const struct stat& st) {
  FileInfo info;
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.file = static_cast<std::uint64_t>(st.st_ino);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return info;
}

class PosixReadableFile : public ReadableFile {
 public:
  PosixReadableFile(int fd, std::filesystem::path p) : fd_(fd), path_(std::move(p)) {}
  ~PosixReadableFile() override { ::close(fd_); }
  PosixReadableFile(const PosixReadableFile&) = delete;
  PosixReadableFile& operator=(const PosixReadableFile&) = delete;

  [[nodiscard]] Result<FileInfo> Info() const override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return Fail(OpError("stat", path_, errno));
    return InfoOf(st);
  }

  Result<std::string> ReadFrom(std::uint64_t offset, std::size_t max) override {
    std::string out;
    struct stat st {};
    // Only saves reallocations. The loop below decides what is read, as the file may grow or
    // shrink meanwhile.
    if (::fstat(fd_, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > offset) {
      out.reserve(
          static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size) - offset, max)));
    }
    auto at = static_cast<off_t>(offset);
    char buf[65536];
    while (out.size() < max) {
      const std::size_t want = std::min(sizeof buf, max - out.size());
      // pread takes its own position and leaves that of the open file alone. For max 70000 the
      // full rounds ask for 65536 and then 4464 bytes; an offset behind the end gives an empty
      // text.
      ssize_t n = ::pread(fd_, buf, want, at);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(OpError("read", path_, errno));
      }
      if (n == 0) break;
      out.append(buf, static_cast<std::size_t>(n));
      at += n;
    }
    return out;
  }

 private:
  int fd_;
  std::filesystem::path path_;
};

}  // namespace

class PosixFileLock : public FileLock {
 public:
  // The flock lives as long as the open file, so closing fd_ is what releases it; the file itself
  // stays.
  explicit PosixFileLock(int fd) : fd_(fd) {}
  ~PosixFileLock() override { ::close(fd_); }
  PosixFileLock(const PosixFileLock&) = delete;
  PosixFileLock& operator=(const PosixFileLock&) = delete;

 private:
  int fd_;
};

Result<std::unique_ptr<FileLock>> LockFile(const std::filesystem::path& p) {
  // Not through a symbolic link: the lock is this folder's own file.
  int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return Fail(OpError("open", p, errno));
  // flock belongs to the open file and not to the process, so a second LockFile on the same path
  // is refused within this process as well.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return Fail(Error("lock " + PathText(p) + ": " + ErrLocked().Message(), ErrLocked()));
    return Fail(OpError("lock", p, err));
  }
  // The holder's number for a second agent's message; a failure here
  // changes nothing about the lock.
  const std::string pid = std::to_string(CurrentProcessId()) + "\n";
  // Emptied only now that the lock is held: O_TRUNC at the open would have wiped the number of a
  // running holder.
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
  return std::unique_ptr<FileLock>(std::make_unique<PosixFileLock>(fd));
}

Result<FileInfo> Stat(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return Fail(OpError("stat", p, errno));
  return InfoOf(st);
}

Result<std::unique_ptr<ReadableFile>> OpenRead(const std::filesystem::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(OpError("open", p, errno));
  return std::unique_ptr<ReadableFile>(std::make_unique<PosixReadableFile>(fd, p));
}

void LimitAllocatorArenas() { (void)mallopt(M_ARENA_MAX, 2); }

bool WriteStdout(std::string_view data) { return WriteAll(STDOUT_FILENO, data); }
bool WriteStderr(std::string_view data) { return WriteAll(STDERR_FILENO, data); }

}  // namespace qb::os

namespace qb {

LocalTime ToLocalTime(std::chrono::system_clock::time_point t) {
  auto since = t.time_since_epoch();
  // Rounds down and not towards zero: 0.25 s before 1970 becomes second -1 and 750000000 ns, so
  // nanos is never negative.
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  ::localtime_r(&tt, &tm);
  LocalTime out;
  out.year = tm.tm_year + 1900;
  out.month = tm.tm_mon + 1;
  out.day = tm.tm_mday;
  out.hour = tm.tm_hour;
  out.minute = tm.tm_min;
  out.second = tm.tm_sec;
  out.nanos = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
  // Seconds east of UTC, summer time included: 3600 for one hour ahead.
  out.utc_offset_seconds = static_cast<int>(tm.tm_gmtoff);
  return out;
}

std::optional<std::chrono::system_clock::time_point> FromLocalTime(const LocalTime& t) {
  std::tm tm = ToTm(t);
  // -1 is also the valid time one second before 1970, so errno, cleared first, tells a failure
  // from it. Whole seconds come back; a fraction in t is lost.
  errno = 0;
  const std::time_t tt = ::mktime(&tm);
  if (tt == static_cast<std::time_t>(-1) && errno != 0) return std::nullopt;
  return std::chrono::system_clock::from_time_t(tt);
}

}  // namespace qb
