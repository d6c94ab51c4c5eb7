// The window of the Windows desktop shell: the system's Edge (else Chrome) in
// app mode with a profile of its own, started by this program on a private
// loopback origin that a thread of its own serves; without either browser
// the page opens in the default browser.
#include <chrono>
#include <mutex>

#include "base/context.h"
#include "base/format.h"
#include "base/os.h"
#include "base/win_util.h"
#include "core/logging/log.h"
#include "desktop/app_browser.h"
#include "desktop/autostart_run_key.h"
#include "desktop/platform_win.h"
#include "desktop/private_origin.h"

namespace qb::desktop::win_platform {

void WinPlatform::CreateMainWindow(const WindowSettings& settings) {
  std::string base = os::GetEnv("LOCALAPPDATA").value_or("");
  if (base.empty()) base = os::GetEnv("TEMP").value_or(".");
  profile_ = base + "\\Quillbark\\window";
  startOrigin();
  if (!settings.hidden) ShowWindow();
}

// The window is the browser's: started when none is shown, else left as
// it is for the two calls after this one. A browser that still runs
// without a window gets a new one: the new start hands over to it.
void WinPlatform::ShowWindow() {
  std::lock_guard lock(show_mu_);  // two quick clicks start one browser
  if (browserWindows().empty()) startBrowser();
}

void WinPlatform::HideWindow() { closeBrowser(); }

void WinPlatform::UnminimiseWindow() {
  if (HWND w = browserWindow(); w != nullptr && IsIconic(w)) ::ShowWindow(w, SW_RESTORE);
}

void WinPlatform::FocusWindow() {
  if (HWND w = browserWindow(); w != nullptr) SetForegroundWindow(w);
}

void WinPlatform::startOrigin() {
  auto secret = NewSecret();
  if (!secret) {
    Logf("venster niet beschikbaar: %v", secret.error());
    std::lock_guard lock(origin_mu_);
    origin_failed_ = true;
    return;
  }
  origin_ = std::make_unique<PrivateOrigin>(settings_.handler, *secret);
  auto [ctx, cancel] = WithCancel(Context::Background());
  origin_cancel_ = cancel;
  origin_thread_ = std::thread([this, ctx = ctx] {
    auto served = ServePrivateOrigin(ctx, *origin_, [this](int port) {
      std::lock_guard lock(origin_mu_);
      port_ = port;
      origin_cv_.notify_all();
    });
    std::lock_guard lock(origin_mu_);
    if (!served) Logf("venster niet beschikbaar: %v", served.error());
    origin_failed_ = true;
    origin_cv_.notify_all();
  });
}

std::optional<std::string> WinPlatform::firstAddress() {
  std::unique_lock lock(origin_mu_);
  origin_cv_.wait_for(lock, std::chrono::seconds(10), [this] { return port_ != 0 || origin_failed_; });
  if (port_ == 0 || origin_ == nullptr) return std::nullopt;
  return origin_->FirstAddress(port_);
}

DWORD WinPlatform::browserPid() {
  if (HWND owner = FindWindowExW(HWND_MESSAGE, nullptr, L"Chrome_MessageWindow", win::Widen(profile_).c_str())) {
    DWORD pid = 0;
    GetWindowThreadProcessId(owner, &pid);
    if (pid != 0) return pid;
  }
  std::lock_guard lock(browser_mu_);
  if (!browser_process_ || WaitForSingleObject(browser_process_.get(), 0) != WAIT_TIMEOUT) return 0;
  return browser_pid_;
}

void WinPlatform::startBrowser() {
  const auto address = firstAddress();
  if (!address) return;
  const auto browser = FindAppBrowser(SystemBrowserLookup());
  std::lock_guard lock(browser_mu_);
  if (closing_) return;
  if (!browser) {
    // No app window without Edge or Chrome: the default browser shows the
    // page instead, in a tab. (The address holds the secret: not logged.)
    if (!Open(*address)) Logf("venster niet geopend in de standaardbrowser");
    return;
  }
  std::string command = QuoteWindowsArgument(*browser);
  for (const std::string& arg : AppWindowArguments(*address, profile_)) command += " " + QuoteWindowsArgument(arg);
  std::wstring line = win::Widen(command);
  const std::wstring program = win::Widen(*browser);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process) ==
      0) {
    Logf("venster niet gestart: %s: %s", *browser, win::SystemMessage(GetLastError()));
    if (!Open(*address)) Logf("venster niet geopend in de standaardbrowser");
    return;
  }
  CloseHandle(process.hThread);
  browser_process_.reset(process.hProcess);
  browser_pid_ = process.dwProcessId;
  AllowSetForegroundWindow(browser_pid_);
}

std::vector<HWND> WinPlatform::browserWindows() {
  struct Search {
    DWORD pid;
    std::vector<HWND> found;
  } search{browserPid(), {}};
  if (search.pid == 0) return {};
  EnumWindows(
      [](HWND w, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid == s->pid && IsWindowVisible(w) != 0 && GetWindow(w, GW_OWNER) == nullptr) s->found.push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND WinPlatform::browserWindow() {
  // A browser just started needs a moment for its window.
  for (int attempt = 0; attempt < 30; ++attempt) {
    auto windows = browserWindows();
    if (!windows.empty()) return windows.front();
    if (browserPid() == 0) return nullptr;
    Sleep(100);
  }
  return nullptr;
}

void WinPlatform::closeBrowser() {
  for (HWND w : browserWindows()) PostMessageW(w, WM_CLOSE, 0, 0);
}

}  // namespace qb::desktop::win_platform
