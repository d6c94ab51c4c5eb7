// base/os.h on Windows, through the wide-character APIs.
#include <windows.h>
// windows.h first: bcrypt.h builds on its types.
#include <bcrypt.h>
#include <sddl.h>
#include <shellapi.h>
// After windows.h:
#include <restartmanager.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <mutex>
#include <optional>
#include <vector>

#include "base/os.h"
#include "base/text.h"
#include "base/tm.h"
#include "base/win_util.h"

namespace qb::win {

// The first call only measures, the second converts into a buffer of that size: the two UTF-8
// bytes of é become one unit. Lengths are passed, so no terminating zero is counted. Empty text
// returns early because the API treats a length of 0 as an error. Bytes that are not UTF-8 become
// the replacement character rather than failing.
std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// Windows allocates the text itself and stores its address in buf, hence the cast of a pointer to
// a pointer and the LocalFree afterwards. With a module, its message table is searched before the
// system's. Line ends are trimmed, and a code without a text gives its number, so the result is
// never empty.
std::string SystemMessage(unsigned long code, void* module) {
  wchar_t* buf = nullptr;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  if (module != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  DWORD n = FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n != 0 && buf != nullptr) {
    text = Narrow(std::wstring_view(buf, n));
    LocalFree(buf);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) {
    char num[32];
    std::snprintf(num, sizeof num, "Windows-fout %lu", code);
    text = num;
  }
  return text;
}

}  // namespace qb::win

namespace qb::win {

// The text form of the SID of the user that process runs as, or an empty text when a step fails.
// The process handle stays the caller's; only the token opened here is closed.
std::string UserSidOf(HANDLE process) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
  UniqueHandle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buf(size);
  std::string text;
  wchar_t* sid = nullptr;
  // TOKEN_USER holds a pointer to a SID that lies further on in buf, so buf must live until the
  // SID has been converted.
  if (size != 0 && GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &sid)) {
    text = Narrow(sid);
    LocalFree(sid);
  }
  return text;
}

// S-1-5-18 is the fixed SID of the Local System account. A failed lookup gives an empty text and
// so counts as not being it.
bool RunningAsSystem() { return UserSidOf(GetCurrentProcess()) == "S-1-5-18"; }

}  // namespace qb::win

namespace qb::os {
namespace {

// Takes the code as a value, so that the caller reads GetLastError before a call in here can
// change it. A missing folder on the way counts as not existing, just like a missing file.
Error OpError(std::string_view op, const std::filesystem::path& p, DWORD code) {
  std::string msg = std::string(op) + " " + PathText(p) + ": " + win::SystemMessage(code);
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {std::move(msg), ErrNotExist()};
  if (code == ERROR_ACCESS_DENIED) return {std::move(msg), ErrPermission()};
  return Error(std::move(msg));
}

bool WriteAll(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    // WriteFile counts in 32 bits, so longer data goes in pieces of 1 GiB: 2.5 GiB takes at least
    // three calls.
    DWORD chunk = data.size() > 0x40000000U ? 0x40000000U : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!WriteFile(h, data.data(), chunk, &written, nullptr)) return false;
    data.remove_prefix(written);
  }
  return true;
}

class WinAppendFile : public AppendFile {
 public:
  explicit WinAppendFile(HANDLE h) : h_(h) {}
  bool Write(std::string_view data) override {
    LARGE_INTEGER size{};
    const bool sized = GetFileSizeEx(h_.get(), &size) != 0;
    if (WriteAll(h_.get(), data)) return true;
    // What got in of a failed write (a disk that filled up) is taken back,
    // so that the next write does not continue a broken line; only when
    // the file grew by no more than this write, so that a line another
    // process appended meanwhile stays. The append handle may not shorten
    // the file: a second handle to the same file does.
    const DWORD err = GetLastError();
    LARGE_INTEGER now{};
    if (sized && GetFileSizeEx(h_.get(), &now) != 0 && now.QuadPart > size.QuadPart &&
        static_cast<std::uint64_t>(now.QuadPart - size.QuadPart) < data.size()) {
      // ReOpenFile opens the same file and not the path, which may name another one after a
      // rename.
      win::UniqueHandle w(
          ReOpenFile(h_.get(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0));
      if (w) {
        FILE_END_OF_FILE_INFO end{};
        end.EndOfFile = size;
        (void)SetFileInformationByHandle(w.get(), FileEndOfFileInfo, &end, sizeof end);
      }
    }
    // The calls above may have changed the last error; the caller should find that of the failed
    // write.
    SetLastError(err);
    return false;
  }

 private:
  win::UniqueHandle h_;
};

bool WriteStd(DWORD which, std::string_view data) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  // Succeeds for a console only; a file or a pipe gets the UTF-8 bytes unchanged through WriteAll.
  // Each call is converted on its own, so data should not end in the middle of a character.
  if (GetConsoleMode(h, &mode)) {
    // A console shows UTF-16 correctly whatever its code page is.
    std::wstring wide = win::Widen(data);
    DWORD written = 0;
    return WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) != 0;
  }
  return WriteAll(h, data);
}

}  // namespace

std::optional<std::string> GetEnv(std::string_view name) {
  std::wstring wname = win::Widen(name);
  // A 0 from the next call is explained by the last error, so one left by an earlier call must be
  // cleared.
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  // n counts the terminating zero and got does not: for abc they are 4 and 3, and the resize drops
  // the zero.
  std::wstring value(n, L'\0');
  DWORD got = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(got);
  return win::Narrow(value);
}

namespace {
std::mutex& environmentLock() {
  static std::mutex mu;
  return mu;
}
}  // namespace

// Changes the block that GetEnv and Environment read. The C runtime keeps a copy of its own, so
// std::getenv does not see the change.
void SetEnv(std::string_view name, const std::optional<std::string>& value) {
  std::lock_guard lock(environmentLock());
  std::wstring wname = win::Widen(name);
  if (value) {
    std::wstring wvalue = win::Widen(*value);
    SetEnvironmentVariableW(wname.c_str(), wvalue.c_str());
  } else {
    SetEnvironmentVariableW(wname.c_str(), nullptr);
  }
}

std::vector<std::string> Environment() {
  std::lock_guard lock(environmentLock());
  std::vector<std::string> out;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return out;
  // The block is a row of zero-terminated texts with an empty one at the end, so each step skips a
  // text and its zero: A=1 takes four units.
  for (const wchar_t* e = block; *e != L'\0'; e += std::wcslen(e) + 1) out.push_back(win::Narrow(e));
  FreeEnvironmentStringsW(block);
  return out;
}

std::vector<std::string> Args(int /*argc*/, char** /*argv*/) {
  // The narrow argv holds the ANSI code page; the wide command line is exact.
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> out;
  for (int i = 1; i < n; ++i) out.push_back(win::Narrow(wide[i]));
  if (wide != nullptr) LocalFree(wide);
  return out;
}

std::optional<std::string> ExecutablePath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::nullopt;
    // A path that does not fit is cut and n equals the buffer's size, so only a smaller n is a
    // whole path. The buffer doubles from 260 and the search ends at 33280, above the longest path
    // that Windows has.
    if (n < buf.size()) return win::Narrow(std::wstring_view(buf.data(), n));
    if (buf.size() >= 32768) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

std::int64_t CurrentProcessId() { return static_cast<std::int64_t>(GetCurrentProcessId()); }

std::string HostName() {
  DWORD n = 0;
  GetComputerNameExW(ComputerNameDnsHostname, nullptr, &n);
  if (n == 0) return {};
  std::wstring name(n, L'\0');
  if (!GetComputerNameExW(ComputerNameDnsHostname, name.data(), &n)) return {};
  name.resize(n);
  return win::Narrow(name);
}

std::string SystemDescription() {
  // GetVersionEx answers what the program's manifest allows; ntdll tells
  // the truth.
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto get = ntdll != nullptr
                 ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                 : nullptr;
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof v;
  if (get == nullptr || get(&v) != 0) return "Windows (versie onbekend)";
  return "Windows " + std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion) + "." +
         std::to_string(v.dwBuildNumber);
}

Result<std::string> RandomBytes(std::size_t n) {
  std::string out(n, '\0');
  NTSTATUS st = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(n),
                                BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  // An NTSTATUS is negative for warnings and errors, so 0 and positive values are success. The
  // null algorithm handle is allowed only together with the flag for the system's preferred
  // generator.
  if (st < 0) return Fail(Error("BCryptGenRandom mislukt"));
  return out;
}

Result<std::string> ReadFile(const std::filesystem::path& p) {
  win::UniqueHandle h(CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return Fail(OpError("open", p, GetLastError()));
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD got = 0;
    // The leading :: picks the Windows function; without it the name would mean qb::os::ReadFile
    // itself.
    if (!::ReadFile(h.get(), buf, sizeof buf, &got, nullptr)) return Fail(OpError("read", p, GetLastError()));
    if (got == 0) break;
    out.append(buf, got);
  }
  return out;
}

namespace {

// The security of a new file: nothing (the folder's rights are inherited),
// or a protected DACL with full control for SYSTEM, the Administrators and,
// for kOwnerOnly, this process's user, nothing inherited from the folder
// (ProgramData lets every local user read).
class Protection {
 public:
  explicit Protection(FileProtection kind) {
    if (kind == FileProtection::kInherit) return;
    // D:P starts a DACL that takes nothing from the folder; each bracket allows (A) full file
    // access (FA), to SYSTEM (SY) and to the Administrators (BA).
    std::wstring sddl = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";
    if (kind == FileProtection::kOwnerOnly) {
      const std::string user = win::UserSidOf(GetCurrentProcess());
      if (user.empty()) {
        // UserSidOf reports failure only as an empty text, and the last error may be 0 by now.
        // error_ must not stay ERROR_SUCCESS, since WriteFileSynced would then create the file
        // with the folder's rights.
        error_ = GetLastError();
        if (error_ == ERROR_SUCCESS) error_ = ERROR_INVALID_SECURITY_DESCR;
        return;
      }
      sddl += L"(A;;FA;;;" + win::Widen(user) + L")";
    }
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd_, nullptr)) {
      error_ = GetLastError();
      if (error_ == ERROR_SUCCESS) error_ = ERROR_INVALID_SECURITY_DESCR;
    }
  }
  ~Protection() {
    if (sd_ != nullptr) LocalFree(sd_);
  }
  Protection(const Protection&) = delete;
  Protection& operator=(const Protection&) = delete;

  [[nodiscard]] DWORD error() const { return error_; }
  // nullptr: the folder's rights.
  SECURITY_ATTRIBUTES* attributes() {
    if (sd_ == nullptr) return nullptr;
    // The pointer returned leads into this object, which must therefore outlive the CreateFileW
    // call that uses it. FALSE means that child processes do not inherit the handle.
    attributes_ = {sizeof attributes_, sd_, FALSE};
    return &attributes_;
  }

 private:
  PSECURITY_DESCRIPTOR sd_ = nullptr;
  DWORD error_ = ERROR_SUCCESS;
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace

Result<void> WriteFileSynced(const std::filesystem::path& p, std::string_view data, FileProtection protection) {
  Protection rights(protection);
  if (rights.error() != ERROR_SUCCESS) return Fail(OpError("protect", p, rights.error()));
  // Always a new file, made with its rights: a file that was there may be
  // held open by whoever made it, who could then read what is written.
  const auto create = [&] {
    // Share mode 0 keeps others from opening the file while it is written. The rights count only
    // at creation, hence CREATE_NEW, which refuses a file that exists.
    return CreateFileW(p.c_str(), GENERIC_WRITE, 0, rights.attributes(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE raw = create();
  // One retry: the old file is deleted and the name made anew. When the deletion fails, raw stays
  // invalid and the error reported is that of DeleteFileW.
  if (raw == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS && DeleteFileW(p.c_str())) raw = create();
  if (raw == INVALID_HANDLE_VALUE) return Fail(OpError("open", p, GetLastError()));
  win::UniqueHandle h(raw);
  if (!WriteAll(h.get(), data)) return Fail(OpError("write", p, GetLastError()));
  if (!FlushFileBuffers(h.get())) return Fail(OpError("sync", p, GetLastError()));
  return {};
}

namespace {

// The programs that hold the file open, as the Restart Manager names them;
// empty when it cannot tell.
std::string holdersOf(const std::filesystem::path& p) {
  DWORD session = 0;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (RmStartSession(&session, 0, key) != ERROR_SUCCESS) return {};
  std::string names;
  LPCWSTR files[] = {p.c_str()};
  UINT needed = 0;
  UINT count = 0;
  DWORD reasons = 0;
  // The first RmGetList has no room and answers ERROR_MORE_DATA with the number of programs in
  // needed; ERROR_SUCCESS there would mean that it found none.
  if (RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS &&
      RmGetList(session, &needed, &count, nullptr, &reasons) == ERROR_MORE_DATA && needed > 0) {
    std::vector<RM_PROCESS_INFO> info(needed);
    // count goes in as the room in info and comes back as the entries filled. When more programs
    // turned up in between, the call fails and no names are given.
    count = needed;
    if (RmGetList(session, &needed, &count, info.data(), &reasons) == ERROR_SUCCESS) {
      for (UINT i = 0; i < count; ++i) {
        if (!names.empty()) names += ", ";
        names += win::Narrow(info[i].strAppName);
      }
    }
  }
  RmEndSession(session);
  return names;
}

}  // namespace

Result<void> Rename(const std::filesystem::path& from, const std::filesystem::path& to, bool wait_for_holders) {
  // Antivirus, a backup or the search indexer may hold the target for a
  // moment: tried again for up to 2 s on the errors that such a hold gives.
  const auto deadline =
      std::chrono::steady_clock::now() + (wait_for_holders ? std::chrono::seconds(2) : std::chrono::seconds(0));
  DWORD pause_ms = 10;
  for (;;) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    const DWORD code = GetLastError();
    // ERROR_ACCESS_DENIED may also mean a lasting lack of rights; the two look alike, so that case
    // too takes the full wait before it fails.
    const bool held = code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED || code == ERROR_LOCK_VIOLATION;
    // Tested after a try, so without waiting there is exactly one. The last pause may run past the
    // deadline, and then one more try follows.
    if (!held || std::chrono::steady_clock::now() >= deadline) {
      std::string msg = "rename " + PathText(from) + " " + PathText(to) + ": " + win::SystemMessage(code);
      if (held && wait_for_holders) {
        if (const std::string holders = holdersOf(to); !holders.empty()) msg += " (in gebruik door " + holders + ")";
      }
      if (code == ERROR_ACCESS_DENIED) return Fail(Error(std::move(msg), ErrPermission()));
      return Fail(Error(std::move(msg)));
    }
    Sleep(pause_ms);
    // The pauses run 10, 20, 40, 80, 160 and then 200 ms.
    pause_ms = pause_ms * 2 > 200 ? 200 : pause_ms * 2;
  }
}

Result<std::unique_ptr<AppendFile>> OpenAppend(const std::filesystem::path& p, bool /*owner_only*/) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA makes each write land at the end, also with several
  // writers. FILE_READ_ATTRIBUTES is for the size that WinAppendFile::Write asks.
  HANDLE h = CreateFileW(p.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(OpError("open", p, GetLastError()));
  return std::unique_ptr<AppendFile>(std::make_unique<WinAppendFile>(h));
}

Result<void> CreateDirs(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::create_directories(p, ec);
  if (ec && !std::filesystem::is_directory(p)) return Fail(Error("mkdir " + PathText(p) + ": " + ec.message()));
  return {};
}

namespace {

// The handle is owned by whoever made it.
Result<FileInfo> InfoOf(HANDLE h, const std::filesystem::path& p) {
  BY_HANDLE_FILE_INFORMATION bh{};
  if (!GetFileInformationByHandle(h, &bh)) return Fail(OpError("stat", p, GetLastError()));
  FileInfo info;
  info.device = bh.dwVolumeSerialNumber;
  // Two 32-bit halves make one number: high 1 and low 2 give 4294967298. Without the 64-bit type
  // the shift by 32 would be undefined.
  info.file = (std::uint64_t{bh.nFileIndexHigh} << 32) | bh.nFileIndexLow;
  info.size = (std::uint64_t{bh.nFileSizeHigh} << 32) | bh.nFileSizeLow;
  // 100-ns ticks since 1601, counted from 1970 so that nanoseconds fit.
  constexpr std::int64_t kTicks1601To1970 = 116444736000000000;
  const std::uint64_t ticks =
      (std::uint64_t{bh.ftLastWriteTime.dwHighDateTime} << 32) | bh.ftLastWriteTime.dwLowDateTime;
  // One second after 1970 is 116444736010000000 ticks; the difference of 10000000 times 100 gives
  // 1000000000 ns.
  info.modified_ns = (static_cast<std::int64_t>(ticks) - kTicks1601To1970) * 100;
  return info;
}

// FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder, so Stat works on folders too.
HANDLE OpenShared(const std::filesystem::path& p, DWORD access) {
  return CreateFileW(p.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

class WinReadableFile : public ReadableFile {
 public:
  WinReadableFile(HANDLE h, std::filesystem::path p) : h_(h), path_(std::move(p)) {}

  [[nodiscard]] Result<FileInfo> Info() const override { return InfoOf(h_.get(), path_); }

  Result<std::string> ReadFrom(std::uint64_t offset, std::size_t max) override {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    // The position belongs to the handle, so two ReadFrom calls on one object must not run at the
    // same time. Going behind the end is no error; the first read then gives 0 bytes.
    if (!SetFilePointerEx(h_.get(), to, nullptr, FILE_BEGIN)) return Fail(OpError("seek", path_, GetLastError()));
    std::string out;
    char buf[65536];
    while (out.size() < max) {
      const auto want = static_cast<DWORD>(std::min(sizeof buf, max - out.size()));
      DWORD got = 0;
      if (!::ReadFile(h_.get(), buf, want, &got, nullptr)) return Fail(OpError("read", path_, GetLastError()));
      if (got == 0) break;
      out.append(buf, got);
    }
    return out;
  }

 private:
  win::UniqueHandle h_;
  std::filesystem::path path_;
};

}  // namespace

// The lock covers one byte far behind the holder's number, so that the
// number stays readable for others.
constexpr DWORD kLockOffsetHigh = 1;

class WinFileLock : public FileLock {
 public:
  explicit WinFileLock(HANDLE h) : h_(h) {}

 private:
  win::UniqueHandle h_;  // closing it drops the lock
};

Result<std::unique_ptr<FileLock>> LockFile(const std::filesystem::path& p) {
  // With delete sharing: the installer makes every file of the folder anew
  // when it sets the folder's rights, also while an agent runs.
  win::UniqueHandle h(CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return Fail(OpError("open", p, GetLastError()));
  OVERLAPPED at{};
  // The high half of the offset is 1, so the locked byte lies at 4 GiB; Windows allows a lock
  // behind the end of the file. Others are kept from reading that byte alone.
  at.OffsetHigh = kLockOffsetHigh;
  if (!LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD err = GetLastError();
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) {
      return Fail(Error("lock " + PathText(p) + ": " + ErrLocked().Message(), ErrLocked()));
    }
    return Fail(OpError("lock", p, err));
  }
  const std::string pid = std::to_string(CurrentProcessId()) + "\r\n";
  LARGE_INTEGER zero{};
  if (SetFilePointerEx(h.get(), zero, nullptr, FILE_BEGIN) && SetEndOfFile(h.get())) (void)WriteAll(h.get(), pid);
  // release hands the handle over; otherwise h would close it on return and drop the lock.
  return std::unique_ptr<FileLock>(std::make_unique<WinFileLock>(h.release()));
}

Result<FileInfo> Stat(const std::filesystem::path& p) {
  win::UniqueHandle h(OpenShared(p, 0));
  if (!h) return Fail(OpError("stat", p, GetLastError()));
  return InfoOf(h.get(), p);
}

Result<std::unique_ptr<ReadableFile>> OpenRead(const std::filesystem::path& p) {
  HANDLE h = OpenShared(p, GENERIC_READ);
  if (h == INVALID_HANDLE_VALUE) return Fail(OpError("open", p, GetLastError()));
  return std::unique_ptr<ReadableFile>(std::make_unique<WinReadableFile>(h, p));
}

void LimitAllocatorArenas() {}

bool WriteStdout(std::string_view data) { return WriteStd(STD_OUTPUT_HANDLE, data); }
bool WriteStderr(std::string_view data) { return WriteStd(STD_ERROR_HANDLE, data); }

}  // namespace qb::os

namespace qb {

LocalTime ToLocalTime(std::chrono::system_clock::time_point t) {
  auto since = t.time_since_epoch();
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  __time64_t tt = static_cast<__time64_t>(secs.count());
  std::tm tm{};
  _localtime64_s(&tm, &tt);
  // _mkgmtime64 may rewrite the structure it gets, so it works on a copy.
  std::tm copy = tm;
  __time64_t as_utc = _mkgmtime64(&copy);
  LocalTime out;
  out.year = tm.tm_year + 1900;
  out.month = tm.tm_mon + 1;
  out.day = tm.tm_mday;
  out.hour = tm.tm_hour;
  out.minute = tm.tm_min;
  out.second = tm.tm_sec;
  out.nanos = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
  // The local clock reading taken as if it were UTC, less the true time, is the offset: 13:00
  // local at 12:00 UTC gives 3600.
  out.utc_offset_seconds = static_cast<int>(as_utc - tt);
  return out;
}

std::optional<std::chrono::system_clock::time_point> FromLocalTime(const LocalTime& t) {
  std::tm tm = ToTm(t);
  const __time64_t tt = _mktime64(&tm);
  // _mktime64 gives -1 for a time it cannot represent, which includes those before 1970 UTC.
  if (tt == -1) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::seconds(tt));
}

}  // namespace qb
