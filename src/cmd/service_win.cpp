#include <windows.h>
// After windows.h:
#include <knownfolders.h>
#include <shlobj.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "base/os.h"
#include "base/text.h"
#include "base/win_util.h"
#include "cmd/service.h"
#include "core/paths/folder_trust.h"
#include "core/update/installer.h"
#include "core/update/signature.h"

namespace qb::service {
namespace {

// The key of the registration: with another name here, a service installed earlier would no longer
// be found by Stop, Start or Uninstall.
const wchar_t* const kNameW = L"QuillbarkAgent";
// The runtime's own stop waits up to 10 s for a job in progress.
constexpr DWORD kStopWaitHint = 20000;
// The message in waitFor spells out 30 seconds, so the two change together.
constexpr auto kStateTimeout = std::chrono::seconds(30);

using Handle = win::Owned<SC_HANDLE, &CloseServiceHandle>;

Error systemError(DWORD code) {
  if (code == ERROR_ACCESS_DENIED) {
    return errors::New("hiervoor zijn beheerdersrechten nodig: start de opdrachtprompt als administrator");
  }
  if (code == ERROR_SERVICE_DOES_NOT_EXIST) return Errorf("de service %s is niet geïnstalleerd", kDisplayName);
  if (code == ERROR_SERVICE_MARKED_FOR_DELETE) {
    return Errorf("de service %s wordt nog verwijderd; probeer het zo opnieuw", kDisplayName);
  }
  return Errorf("service %s: %s", kDisplayName, win::SystemMessage(code));
}

Result<std::unique_ptr<Handle>> manager(DWORD access) {
  auto scm = std::make_unique<Handle>(OpenSCManagerW(nullptr, nullptr, access));
  if (!*scm) return Fail(systemError(GetLastError()));
  return scm;
}

// The manager's handle closes on return; the service handle stays valid without it. A caller must
// ask for every right it will use, such as SERVICE_QUERY_STATUS before waitFor.
Result<std::unique_ptr<Handle>> open(DWORD access) {
  auto scm = manager(SC_MANAGER_CONNECT);
  if (!scm) return Fail(scm.error());
  auto service = std::make_unique<Handle>(OpenServiceW((*scm)->get(), kNameW, access));
  if (!*service) return Fail(systemError(GetLastError()));
  return service;
}

Result<DWORD> state(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status,
                           &needed) == 0) {
    return Fail(systemError(GetLastError()));
  }
  return status.dwCurrentState;
}

// Waits until the service is in the wanted state.
Result<void> waitFor(SC_HANDLE service, DWORD wanted, const char* what) {
  const auto deadline = std::chrono::steady_clock::now() + kStateTimeout;
  for (;;) {
    auto now = state(service);
    if (!now) return Fail(now.error());
    // The state is tested before the deadline, so a state reached during the last sleep still
    // counts as success.
    if (*now == wanted) return {};
    // A service that fell back to stopped will not reach running by waiting, so this reports it at
    // once instead of after the full timeout.
    if (wanted == SERVICE_RUNNING && *now == SERVICE_STOPPED) {
      return Fail(Errorf("de service %s stopte meteen weer; zie het log in de gegevensmap", kDisplayName));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return Fail(Errorf("de service %s is na 30 seconden nog niet %s", kDisplayName, what));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

// --- the service's side ---

std::mutex run_mu;  // guards everything below
// Run fills this before the dispatcher starts, because serviceMain's signature is fixed by Windows
// and has no place for it.
Body run_body;
CancelFunc run_cancel;
SERVICE_STATUS_HANDLE status_handle = nullptr;
DWORD checkpoint = 0;
// The last state told to the manager; control and keepReportingStop decide by it whether a stop is
// new or still going on.
DWORD reported = 0;

// The caller holds run_mu, which is not recursive; code without the lock goes through report.
void reportLocked(DWORD current, DWORD exit_code, DWORD wait_hint) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = current;
  // Stop and shutdown are accepted only while running, so the manager refuses a stop during the
  // start and Stop has to wait that phase out.
  status.dwControlsAccepted = current == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  // The body's own code travels in the service-specific field, which Windows reads only when the
  // first field says so. Code 2 becomes ERROR_SERVICE_SPECIFIC_ERROR with 2 beside it; code 0
  // leaves both at zero, a normal end.
  if (exit_code != NO_ERROR) {
    status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = exit_code;
  }
  status.dwWaitHint = wait_hint;
  // A pending state must show a rising checkpoint to count as progress. A start reports 1, running
  // 0, the stop 2, and the repeats 3, 4 and so on.
  status.dwCheckPoint = current == SERVICE_RUNNING || current == SERVICE_STOPPED ? 0 : ++checkpoint;
  reported = current;
  SetServiceStatus(status_handle, &status);
}

void report(DWORD current, DWORD exit_code = NO_ERROR, DWORD wait_hint = 0) {
  std::lock_guard lock(run_mu);
  reportLocked(current, exit_code, wait_hint);
}

// While the runtime stops (a job in progress, the last reports), the manager
// hears every 2 s that the stop goes on.
void keepReportingStop() {
  std::thread([] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      std::lock_guard lock(run_mu);
      // Tested and reported under one lock, so a late STOP_PENDING cannot follow the STOPPED of
      // serviceMain. That STOPPED is also what ends this thread.
      if (reported != SERVICE_STOP_PENDING) return;
      // The 5 s hint leaves room for a late wake-up, as the next report is due after 2 s.
      reportLocked(SERVICE_STOP_PENDING, NO_ERROR, 5000);
    }
  }).detach();
}

DWORD WINAPI control(DWORD code, DWORD /*type*/, LPVOID /*data*/, LPVOID /*context*/) {
  switch (code) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN: {
      CancelFunc cancel;
      {
        std::lock_guard lock(run_mu);
        // Lets one request through: a shutdown that follows a stop starts no second reporting
        // thread.
        if (reported != SERVICE_RUNNING) return NO_ERROR;  // already stopping
        reportLocked(SERVICE_STOP_PENDING, NO_ERROR, kStopWaitHint);
        cancel = run_cancel;
      }
      keepReportingStop();
      // Runs on a copy and after the lock is released, since anything the cancel sets off that
      // calls report on this thread would otherwise block on run_mu for good.
      if (cancel) cancel();
      return NO_ERROR;
    }
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// The machine's ProgramData folder, whatever the environment says.
std::wstring machineProgramData() {
  PWSTR path = nullptr;
  std::wstring out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path))) out = path;
  // The buffer is ours to free after a failed call too, and freeing null does nothing. An empty
  // result tells the callers that the folder is unknown.
  CoTaskMemFree(path);
  return out;
}

// The service's environment need not name the machine's data folder (Wine
// gives services another one): the agent's files go where a user's
// "quillbark-agent login" finds them.
void useMachineDataFolder() {
  if (const std::wstring path = machineProgramData(); !path.empty())
    SetEnvironmentVariableW(L"ProgramData", path.c_str());
}

std::string machineDataFolder() {
  const std::wstring base = machineProgramData();
  if (base.empty()) return {};
  return win::Narrow(base + L"\\Quillbark");
}

// The service's data folder belongs to the system and the administrators.
Result<void> secureFor(trust::FolderMode mode, bool create) {
  const std::string dir = machineDataFolder();
  if (dir.empty()) return Fail(errors::New("de map ProgramData is onbekend"));
  // Without create a missing folder is a success with nothing to do, so Uninstall does not bring
  // back a folder that is gone.
  if (!create && !os::Stat(os::Path(dir))) return {};
  if (auto secured = trust::SecureDataFolder(dir, mode); !secured) {
    return Fail(Errorf("rechten van de gegevensmap %s: %w", dir, secured.error()));
  }
  return {};
}

void WINAPI serviceMain(DWORD /*argc*/, LPWSTR* /*argv*/) {
  // First, because every status report needs this handle.
  status_handle = RegisterServiceCtrlHandlerExW(kNameW, &control, nullptr);
  if (status_handle == nullptr) return;
  report(SERVICE_START_PENDING, NO_ERROR, 5000);
  // Before the body, which works out its configuration path from the data folder.
  useMachineDataFolder();
  auto [ctx, cancel] = WithCancel(Context::Background());
  Body body;
  {
    std::lock_guard lock(run_mu);
    // Stored before the body can report running. As control ignores a stop until then, it does not
    // meet an empty cancel function.
    run_cancel = cancel;
    body = run_body;
  }
  // Blocks for the service's whole life. The manager sees a pending start until the body calls the
  // function passed here, and a code other than 0 makes the stop count as a failure, which brings
  // the restart that Install sets up.
  const int code = body(ctx, [] { report(SERVICE_RUNNING); });
  // Only now, with the runtime ended, may the manager end the process.
  report(SERVICE_STOPPED, static_cast<DWORD>(code));
}

}  // namespace

Result<void> Install(const std::string& program) {
  // The system runs the program at every start: only one that no standard
  // user can change or swap, in its folder or above it.
  if (auto trusted = trust::CheckProgramPath(
          program, "installeer Quillbark met de installer, in een map die alleen beheerders kunnen wijzigen");
      !trusted) {
    return Fail(Errorf("de service start dit programma niet: %w", trusted.error()));
  }
  auto scm = manager(SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
  if (!scm) return Fail(scm.error());
  const std::wstring command = L"\"" + win::Widen(program) + L"\" service run";
  const std::wstring display = win::Widen(kDisplayName);
  Handle service(CreateServiceW((*scm)->get(), kNameW, display.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                                nullptr, nullptr));
  if (!service) {
    const DWORD error = GetLastError();
    if (error != ERROR_SERVICE_EXISTS) return Fail(systemError(error));
    // Installed before, perhaps from another folder: point it here.
    service.reset(OpenServiceW((*scm)->get(), kNameW, SERVICE_ALL_ACCESS));
    if (!service) return Fail(systemError(GetLastError()));
    if (ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, SERVICE_AUTO_START, SERVICE_NO_CHANGE, command.c_str(),
                             nullptr, nullptr, nullptr, nullptr, nullptr, display.c_str()) == 0) {
      return Fail(systemError(GetLastError()));
    }
  }
  std::wstring description = L"Print de bonnen van de Quillbark-printserver, ook als niemand is ingelogd.";
  SERVICE_DESCRIPTIONW text{description.data()};
  ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &text);
  // Started again 5 s after a crash, as often as it takes.
  SC_ACTION restart{SC_ACTION_RESTART, 5000};
  SERVICE_FAILURE_ACTIONSW actions{};
  actions.dwResetPeriod = 24 * 60 * 60;
  actions.cActions = 1;
  actions.lpsaActions = &restart;
  ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &actions);
  // Also when it stops by itself with an error, such as a configuration
  // that does not read.
  SERVICE_FAILURE_ACTIONS_FLAG on_error{TRUE};
  ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &on_error);
  // The service reads its configuration as the system: from now on only
  // the administrators may change it.
  return secureFor(trust::FolderMode::kService, true);
}

Result<bool> Stop() {
  auto service = open(SERVICE_STOP | SERVICE_QUERY_STATUS);
  if (!service) return Fail(service.error());
  SC_HANDLE h = (*service)->get();
  // A service still starting takes no stop yet.
  if (auto now = state(h); now && *now == SERVICE_START_PENDING) {
    if (auto ran = waitFor(h, SERVICE_RUNNING, "gestart"); !ran) return Fail(ran.error());
  }
  // The process id has to be read while the service still runs, because a stopped service reports
  // 0. The handle opened from it also keeps the wait below on the same process if the id is
  // reused. Without a handle that wait is skipped.
  SERVICE_STATUS_PROCESS before{};
  DWORD needed = 0;
  QueryServiceStatusEx(h, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&before), sizeof before, &needed);
  win::UniqueHandle process(before.dwProcessId != 0 ? OpenProcess(SYNCHRONIZE, FALSE, before.dwProcessId) : nullptr);
  SERVICE_STATUS status{};
  if (ControlService(h, SERVICE_CONTROL_STOP, &status) == 0) {
    const DWORD error = GetLastError();
    // Not running is an answer, not an error: Uninstall accepts both true and false and goes on.
    if (error == ERROR_SERVICE_NOT_ACTIVE) return false;
    if (error != ERROR_SERVICE_CANNOT_ACCEPT_CTRL) return Fail(systemError(error));  // that one: already stopping
  }
  auto stopped = waitFor(h, SERVICE_STOPPED, "gestopt");
  // The process lets go of its program file only when it has ended.
  if (stopped && process) WaitForSingleObject(process.get(), 10000);
  if (!stopped) return Fail(stopped.error());
  return true;
}

// Looks the service up first with the raw error code at hand, as open would turn a missing service
// into an error and not into false. The block closes these handles before the deletion, since
// Windows drops a registration only when its last handle is closed.
Result<bool> Uninstall() {
  {
    auto scm = manager(SC_MANAGER_CONNECT);
    if (!scm) return Fail(scm.error());
    Handle service(OpenServiceW((*scm)->get(), kNameW, SERVICE_QUERY_STATUS));
    if (!service) {
      const DWORD error = GetLastError();
      if (error == ERROR_SERVICE_DOES_NOT_EXIST) return false;
      return Fail(systemError(error));
    }
  }
  if (auto stopped = Stop(); !stopped) return Fail(stopped.error());
  auto service = open(DELETE);
  if (!service) return Fail(service.error());
  // A service already marked for deletion counts as removed, so a repeated uninstall still goes on
  // to the folder's rights.
  if (DeleteService((*service)->get()) == 0 && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE) {
    return Fail(systemError(GetLastError()));
  }
  // Without the service every account's desktop program runs the agent.
  if (auto secured = secureFor(trust::FolderMode::kShared, false); !secured) return Fail(secured.error());
  return true;
}

Result<void> Start() {
  auto service = open(SERVICE_START | SERVICE_QUERY_STATUS);
  if (!service) return Fail(service.error());
  // A service that already runs is no failure; the wait below then succeeds at its first query.
  if (StartServiceW((*service)->get(), 0, nullptr) == 0 && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
    return Fail(systemError(GetLastError()));
  }
  return waitFor((*service)->get(), SERVICE_RUNNING, "gestart");
}

Result<void> Run(const Body& body) {
  {
    std::lock_guard lock(run_mu);
    run_body = body;
  }
  std::wstring name = kNameW;
  SERVICE_TABLE_ENTRYW table[] = {{name.data(), &serviceMain}, {nullptr, nullptr}};
  // Blocks until the service has stopped, while serviceMain runs on a thread of its own. The table
  // ends with the null entry, and its name must be modifiable, hence the copy above.
  if (StartServiceCtrlDispatcherW(table) == 0) {
    // This code means that the manager did not start the process, as when someone types "service
    // run" in a console.
    if (GetLastError() == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
      return Fail(errors::New("\"service run\" start alleen Windows' servicebeheer; gebruik \"service start\""));
    }
    return Fail(systemError(GetLastError()));
  }
  return {};
}

namespace {

// False covers every failure to open the service, not only a missing registration.
bool installed() {
  auto scm = manager(SC_MANAGER_CONNECT);
  if (!scm) return false;
  Handle service(OpenServiceW((*scm)->get(), kNameW, SERVICE_QUERY_STATUS));
  return static_cast<bool>(service);
}

}  // namespace

Result<void> SecureDataFolder(const std::string& mode) {
  if (mode != "" && mode != "service" && mode != "shared") return Fail(Errorf("onbekende stand %q", mode));
  // An explicit mode wins over what is installed: "shared" opens the folder to every account even
  // beside an installed service, and only "" looks the service up.
  const bool service = mode == "service" || (mode.empty() && installed());
  return secureFor(service ? trust::FolderMode::kService : trust::FolderMode::kShared, true);
}

// Gives up silently without an event source, as it has no result to report with. Each line is
// logged as an error, also the notice that the service is waiting.
void LogEvent(const std::string& line) {
  HANDLE source = RegisterEventSourceW(nullptr, kNameW);
  if (source == nullptr) return;
  const std::wstring text = win::Widen(line);
  const wchar_t* strings[] = {text.c_str()};
  ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
}

Result<void> StartInstaller(const std::string& path, const std::string& log, const std::string& sha256) {
  wchar_t system[MAX_PATH];
  const UINT n = GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return Fail(Errorf("de systeemmap is onbekend: %s", win::SystemMessage(GetLastError())));
  // Held for reading only until the installer runs: nobody changes,
  // replaces or removes it after the check below.
  win::UniqueHandle file(CreateFileW(win::Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return Fail(Errorf("installer %s: %s", path, win::SystemMessage(GetLastError())));
  std::string bytes;
  char buf[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (ReadFile(file.get(), buf, sizeof buf, &got, nullptr) == 0) {
      return Fail(Errorf("installer %s: %s", path, win::SystemMessage(GetLastError())));
    }
    if (got == 0) break;
    bytes.append(buf, got);
  }
  auto hashed = update::Sha256Hex(bytes);
  if (!hashed) return Fail(hashed.error());
  if (*hashed != sha256) return Fail(Errorf("installer %s is veranderd sinds hij gecontroleerd is", path));
  std::wstring command = win::Widen(update::InstallerCommand(win::Narrow(std::wstring_view(system, n)), path, log));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // Out of the service's job where the system allows it, and without a
  // console: the installer stops this service and must go on after it.
  DWORD flags = CREATE_BREAKAWAY_FROM_JOB | DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si, &pi);
  if (started == 0 && GetLastError() == ERROR_ACCESS_DENIED) {
    flags &= ~static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB);
    started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si, &pi);
  }
  if (started == 0) return Fail(Errorf("installer %s: %s", path, win::SystemMessage(GetLastError())));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

const char* Help() {
  return "  quillbark-agent service install|uninstall|start|stop\n"
         "                                   de agent als Windows-service (als administrator)\n";
}

}  // namespace qb::service
