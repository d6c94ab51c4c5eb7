// PDF documents through SumatraPDF: a temporary file, a hidden child process
// without this process's privileges and with its standard handles on the
// null device, and a time-out with kill.
#include <windows.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/os.h"
#include "base/text.h"
#include "base/win_util.h"
#include "core/logging/log.h"
#include "core/paths/folder_trust.h"
#include "core/printers/pdf.h"
#include "core/printers/printers.h"
#include "core/printers/sumatra.h"
#include "core/printers/sumatra_path.h"

namespace qb {
namespace printers {
namespace {

namespace fs = std::filesystem;

Error systemError(DWORD code) { return Error(win::SystemMessage(code)); }

using win::UniqueHandle;

// The temporary document, deleted once on every way out.
class TempFile {
 public:
  TempFile() = default;
  // A copy would delete the same file a second time.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    // The path is empty until create succeeds, so a failed create deletes nothing.
    if (!path_.empty()) DeleteFileW(path_.c_str());
  }
  // Creates a new "quillbark-*.pdf" in the temporary directory.
  Result<HANDLE> create() {
    wchar_t dir[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
    // The result is the length without the terminator, or the size needed when the buffer is too
    // small; above MAX_PATH, dir holds no usable path.
    if (n == 0 || n > MAX_PATH) return Fail(Errorf("createtemp: %w", systemError(GetLastError())));
    for (int attempt = 0; attempt < 10000; ++attempt) {
      Result<std::string> random = os::RandomBytes(4);
      if (!random) return Fail(random.error());
      std::uint32_t number = 0;
      std::memcpy(&number, random->data(), sizeof number);
      std::wstring path = std::wstring(dir) + L"quillbark-" + std::to_wstring(number) + L".pdf";
      // CREATE_NEW fails when the name is taken, so an existing file is never opened or
      // overwritten. Only that failure leads to another random name; any other ends the loop.
      // Share mode 0 keeps others from opening the file until this handle is closed.
      HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        // Set only now, so that the destructor can't delete a file that this object didn't create.
        path_ = std::move(path);
        return h;
      }
      const DWORD code = GetLastError();
      if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
        return Fail(Errorf("open %s: %w", win::Narrow(path), systemError(code)));
      }
    }
    return Fail(Errorf("createtemp %s: %w", win::Narrow(std::wstring(dir) + L"quillbark-*.pdf"),
                       systemError(ERROR_FILE_EXISTS)));
  }
  [[nodiscard]] const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
};

Result<void> writeAll(HANDLE h, const std::wstring& path, std::string_view data) {
  while (!data.empty()) {
    // WriteFile counts in a DWORD, so large data goes in pieces of at most 1 GiB: 2.5 GiB takes 1,
    // 1 and 0.5 when each write is complete. The loop advances by what was written, not by the
    // piece asked for.
    const DWORD chunk = data.size() > 0x40000000U ? 0x40000000U : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!WriteFile(h, data.data(), chunk, &written, nullptr)) {
      return Fail(Errorf("write %s: %w", win::Narrow(path), systemError(GetLastError())));
    }
    data.remove_prefix(written);
  }
  return {};
}

// The one-slot outcome of the child: its waiter puts it in and never blocks,
// also when nobody takes it any more.
struct Outcome {
  // Guards done and err, which the waiter thread sets and printPDFSumatra reads.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<Error> err;
};

// The privileges of the token, each with its attributes.
Result<std::vector<LUID_AND_ATTRIBUTES>> privilegesOf(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !GetTokenInformation(token, TokenPrivileges, buffer.data(), size, &size)) {
    return Fail(systemError(GetLastError()));
  }
  const auto* list = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
  return std::vector<LUID_AND_ATTRIBUTES>(list->Privileges, list->Privileges + list->PrivilegeCount);
}

// A copy of this process's token with no privilege left but the one to pass
// through folders: SumatraPDF parses documents that came from the network,
// and an account such as the system's holds privileges that reach past every
// file's rights. DISABLE_MAX_PRIVILEGE does this on Windows; the privileges
// are named one by one as well, since not every implementation of the call
// honours the flag (Wine's does not), and what is left is read back.
Result<UniqueHandle> restrictedToken() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_QUERY, &raw)) {
    return Fail(systemError(GetLastError()));
  }
  const UniqueHandle own(raw);
  LUID keep{};
  if (!LookupPrivilegeValueW(nullptr, SE_CHANGE_NOTIFY_NAME, &keep)) return Fail(systemError(GetLastError()));
  const auto kept = [&keep](const LUID_AND_ATTRIBUTES& p) {
    return p.Luid.LowPart == keep.LowPart && p.Luid.HighPart == keep.HighPart;
  };
  auto held = privilegesOf(own.get());
  if (!held) return Fail(held.error());
  std::vector<LUID_AND_ATTRIBUTES> drop;
  for (const LUID_AND_ATTRIBUTES& p : *held) {
    if (!kept(p)) drop.push_back(LUID_AND_ATTRIBUTES{p.Luid, 0});
  }
  HANDLE restricted = nullptr;
  if (!CreateRestrictedToken(own.get(), DISABLE_MAX_PRIVILEGE, 0, nullptr, static_cast<DWORD>(drop.size()),
                             drop.empty() ? nullptr : drop.data(), 0, nullptr, &restricted)) {
    return Fail(systemError(GetLastError()));
  }
  UniqueHandle token(restricted);
  auto left = privilegesOf(token.get());
  if (!left) return Fail(left.error());
  for (const LUID_AND_ATTRIBUTES& p : *left) {
    if (!kept(p)) return Fail(Error("het beperkte token houdt nog bevoegdheden"));
  }
  return token;
}

// Starts the program hidden on token, with its standard handles on the null
// device and nothing else inherited.
Result<UniqueHandle> startChild(HANDLE token, const std::string& program, const std::string& commandLine) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  UniqueHandle null(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_EXISTING, 0, nullptr));
  if (null.get() == nullptr) return Fail(systemError(GetLastError()));

  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attrBuffer(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuffer.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size)) return Fail(systemError(GetLastError()));
  std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, decltype(&DeleteProcThreadAttributeList)>
      attrsGuard(attrs, DeleteProcThreadAttributeList);
  HANDLE inherited[] = {null.get()};
  if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                 nullptr)) {
    return Fail(systemError(GetLastError()));
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = null.get();
  si.StartupInfo.hStdOutput = null.get();
  si.StartupInfo.hStdError = null.get();
  si.lpAttributeList = attrs;

  std::wstring app = win::Widen(program);
  std::wstring line = win::Widen(commandLine);
  PROCESS_INFORMATION pi{};
  // A restricted copy of the caller's own token needs no privilege to be
  // assigned, so this works for every account.
  if (!CreateProcessAsUserW(token, app.c_str(), line.data(), nullptr, nullptr, TRUE,
                            CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                            nullptr, &si.StartupInfo, &pi)) {
    return Fail(systemError(GetLastError()));
  }
  CloseHandle(pi.hThread);
  return UniqueHandle(pi.hProcess);
}

constexpr const char* kStandardPlaces = "SumatraPDF wordt op de standaardplekken gezocht";

// The configured program when it may be used, for every account: the
// configuration file that named it and the program with its folder pass the
// check of a program that this process starts. A file that another account
// may change could name any program, which would then run as whoever starts
// Quillbark next. A refusal is logged once per setting.
std::string usableConfiguredPath(const ConfiguredSumatra& setting) {
  if (setting.path.empty()) {
    ConfiguredSumatraAccepted();
    return {};
  }
  Result<void> trusted = setting.config_file.empty()
                             ? Fail(Error(Sprintf("het komt niet uit een configuratiebestand; %s", kStandardPlaces)))
                             : trust::CheckProgram(setting.path, setting.config_file, kStandardPlaces);
  if (trusted) {
    ConfiguredSumatraAccepted();
    return setting.path;
  }
  if (FirstRefusalOf(setting)) Logf("sumatra_path %s wordt genegeerd: %v", setting.path, trusted.error());
  return {};
}

}  // namespace

SumatraLookup processSumatraLookup() {
  const ConfiguredSumatra setting = ConfiguredSumatraSetting();
  return SumatraLookup{
      .configured = usableConfiguredPath(setting),
      .configured_in = setting.config_file,
      .executable = os::ExecutablePath(),
      .getEnv = [](const char* name) { return os::GetEnv(name); },
  };
}

// The order is the priority: the configured path, then beside the program, then the three install
// folders. The configured path goes in even when empty, and findSumatraPDF skips it.
std::vector<std::string> sumatraCandidates(const SumatraLookup& lookup) {
  std::vector<std::string> out;
  out.push_back(lookup.configured);
  if (lookup.executable) {
    out.push_back(os::PathText((os::Path(*lookup.executable).parent_path() / "SumatraPDF.exe").lexically_normal()));
  }
  for (const char* var : {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"}) {
    std::optional<std::string> dir = lookup.getEnv ? lookup.getEnv(var) : std::nullopt;
    if (!dir || dir->empty()) continue;
    out.push_back(os::PathText((os::Path(*dir) / "SumatraPDF" / "SumatraPDF.exe").lexically_normal()));
  }
  return out;
}

std::string findSumatraPDF(const SumatraLookup& lookup) {
  for (const std::string& candidate : sumatraCandidates(lookup)) {
    if (candidate.empty()) continue;
    std::error_code ec;
    const fs::file_status st = fs::status(os::Path(candidate), ec);
    // A candidate that can't be examined, is missing or is a directory gives way to the next one.
    if (!ec && fs::exists(st) && !fs::is_directory(st)) return candidate;
  }
  return {};
}

std::string sumatraPDF() { return findSumatraPDF(processSumatraLookup()); }

Result<void> printPDFSumatra(std::string_view printer, std::string_view /*title*/, std::string_view data,
                             Duration timeout) {
  const SumatraLookup lookup = processSumatraLookup();
  const std::string program = findSumatraPDF(lookup);
  if (program.empty()) {
    return Fail(
        Error("PDF printen op Windows vereist SumatraPDF (installeer het, of zet SumatraPDF.exe naast Quillbark)"));
  }

  // Held open from the check to the start: without shared writing or
  // deleting, nobody can change, replace or rename the program meanwhile.
  UniqueHandle pinned(
      CreateFileW(win::Widen(program).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!pinned) return Fail(Errorf("SumatraPDF openen: %w", systemError(GetLastError())));

  // The configured program is checked again with the file that named it.
  // The service runs as the system: a program from a standard place that a
  // standard user can replace would run with the system's rights too.
  const std::string remedy = "SumatraPDF wordt niet gestart; installeer het als beheerder in Program Files";
  const bool configured = !lookup.configured.empty() && program == lookup.configured;
  if (configured || win::RunningAsSystem()) {
    if (auto trusted = trust::CheckProgram(program, configured ? lookup.configured_in : "", remedy); !trusted) {
      return Fail(trusted.error());
    }
  }

  Result<UniqueHandle> token = restrictedToken();
  if (!token) return Fail(Errorf("SumatraPDF starten zonder bevoegdheden: %w", token.error()));

  TempFile file;
  {
    Result<HANDLE> created = file.create();
    if (!created) return Fail(created.error());
    UniqueHandle h(*created);
    if (Result<void> w = writeAll(h.get(), file.path(), data); !w) return w;
  }

  std::vector<std::string> args{program};
  for (std::string& a : sumatraArguments(printer, win::Narrow(file.path()))) args.push_back(std::move(a));
  Result<UniqueHandle> child = startChild(token->get(), program, WindowsCommandLine(args));
  if (!child) return Fail(Errorf("SumatraPDF starten: %w", child.error()));
  pinned.reset();

  // The waiter owns a handle of its own, so that it outlives this call when
  // the child is given up on.
  HANDLE waitHandle = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), child->get(), GetCurrentProcess(), &waitHandle, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    const DWORD code = GetLastError();
    TerminateProcess(child->get(), 1);
    return Fail(Errorf("SumatraPDF: %w", systemError(code)));
  }
  auto outcome = std::make_shared<Outcome>();
  std::thread waiter;
  try {
    waiter = std::thread([outcome, waitHandle] {
      std::optional<Error> err;
      DWORD code = 0;
      if (WaitForSingleObject(waitHandle, INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(waitHandle, &code)) {
        err = systemError(GetLastError());
      } else if (code != 0) {
        err = Error(exitStatusText(code));
      }
      CloseHandle(waitHandle);
      std::scoped_lock lock(outcome->mu);
      outcome->err = std::move(err);
      outcome->done = true;
      outcome->cv.notify_all();
    });
  } catch (const std::system_error& e) {
    CloseHandle(waitHandle);
    TerminateProcess(child->get(), 1);
    return Fail(Errorf("SumatraPDF: %w", Error(e.what())));
  }
  waiter.detach();

  std::unique_lock lock(outcome->mu);
  if (!outcome->cv.wait_for(lock, timeout, [&] { return outcome->done; })) {
    TerminateProcess(child->get(), 1);
    return Fail(Error("SumatraPDF reageert niet"));
  }
  if (outcome->err) return Fail(Errorf("SumatraPDF: %w", *outcome->err));
  return {};
}

// The same constant is the time-out passed below, so the bound that LongestPrint reports follows
// the wait for the child.
const Duration kPDFPrintBound = kSumatraTimeout;

Result<void> printPDFSystem(std::string_view name, std::string_view title, std::string_view data) {
  return printPDFSumatra(name, title, data, kSumatraTimeout);
}

}  // namespace printers

// Searches again on each call, so a SumatraPDF installed later is noticed without a restart.
bool PDFSupported() { return !printers::sumatraPDF().empty(); }

}  // namespace qb
