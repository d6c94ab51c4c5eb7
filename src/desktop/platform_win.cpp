// The Windows desktop shell's application: the hidden window, its event loop
// and the calls that other threads hand to the UI thread.
#include "desktop/platform_win.h"

#include <objbase.h>

#include <memory>
#include <mutex>

#include "base/format.h"
#include "base/win_util.h"

namespace qb::desktop {
namespace win_platform {
namespace {

const char* const kQuitting = "Quillbark wordt afgesloten";

}  // namespace

// Cancels and joins once more for a Run that failed or never started, since destroying a joinable
// std::thread ends the process. After a normal Run the join is skipped.
WinPlatform::~WinPlatform() {
  if (origin_cancel_) origin_cancel_();
  if (origin_thread_.joinable()) origin_thread_.join();
  for (auto& [id, icon] : icons_) DestroyIcon(icon);
}

// Call it on the thread that will call Run: the window and ui_thread_ belong to that thread. A
// result of false is no error but means that another instance took this launch over, and no window
// exists then.
Result<bool> WinPlatform::CreateApp(const AppSettings& settings) {
  settings_ = settings;
  class_name_ = win::Widen(settings.id);
  auto first = becomeFirstInstance();
  if (!first) return Fail(first.error());
  if (!*first) return false;
  ui_thread_ = GetCurrentThreadId();
  // The shell's opener wants a single-threaded apartment.
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &WinPlatform::windowProc;
  wc.hInstance = instance;
  wc.lpszClassName = class_name_.c_str();
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconOk));
  if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return Fail(Errorf("applicatie registreren: %s", win::SystemMessage(GetLastError())));
  }
  // A top-level window (not a message-only one): only those hear
  // "TaskbarCreated" and can be found by a second launch.
  hwnd_ = CreateWindowExW(WS_EX_TOOLWINDOW, class_name_.c_str(), win::Widen(settings.name).c_str(), WS_POPUP, 0, 0, 0,
                          0, nullptr, nullptr, instance, this);
  if (hwnd_ == nullptr) {
    return Fail(Errorf("applicatie registreren: %s", win::SystemMessage(GetLastError())));
  }
  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  // Let Explorer's and a second launch's messages through when this
  // program runs with higher rights than they do.
  ChangeWindowMessageFilterEx(hwnd_, taskbar_created_, MSGFLT_ALLOW, nullptr);
  ChangeWindowMessageFilterEx(hwnd_, kShowMessage, MSGFLT_ALLOW, nullptr);
  // Posted, not sent, so on_started waits until Run dispatches messages.
  PostMessageW(hwnd_, kStartedMessage, 0, 0);
  return true;
}

Result<void> WinPlatform::Run() {
  MSG msg;
  for (;;) {
    // The BOOL has three outcomes: 0 for WM_QUIT, -1 for an error, anything else for a message.
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) break;
    if (got == -1) return Fail(Errorf("de toepassing eindigde: %s", win::SystemMessage(GetLastError())));
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (origin_cancel_) origin_cancel_();
  if (origin_thread_.joinable()) origin_thread_.join();
  return {};
}

void WinPlatform::Quit() {
  if (hwnd_ != nullptr) PostMessageW(hwnd_, kQuitMessage, 0, 0);
}

// On the UI thread fn runs at once, because a queued call would make that thread wait for itself.
// Other threads block until runCalls has run fn or quit cancels it.
Result<void> WinPlatform::RunOnUI(const std::function<void()>& fn) {
  if (GetCurrentThreadId() == ui_thread_) {
    fn();
    return {};
  }
  auto call = std::make_shared<UICall>();
  call->fn = fn;
  {
    std::lock_guard lock(calls_mu_);
    // This check and the push share one lock with quit's swap, so a call is either refused here or
    // in the list that quit cancels.
    if (quitting_ || hwnd_ == nullptr) return Fail(errors::New(kQuitting));
    calls_.push_back(call);
  }
  if (PostMessageW(hwnd_, kRunMessage, 0, 0) == 0) {
    std::lock_guard lock(calls_mu_);
    calls_.remove(call);
    return Fail(errors::New(kQuitting));
  }
  std::unique_lock lock(call->mu);
  // The flags also cover a call that finished before this wait began, whose notification is
  // already gone.
  call->cv.wait(lock, [&] { return call->done || call->cancelled; });
  if (!call->done) return Fail(errors::New(kQuitting));
  return {};
}

// WM_NCCREATE carries the pointer that CreateApp passed to CreateWindowExW. Messages that come
// before it find null and go to DefWindowProcW.
LRESULT CALLBACK WinPlatform::windowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<WinPlatform*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self != nullptr) {
    if (auto handled = self->handle(message, wparam, lparam)) return *handled;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

std::optional<LRESULT> WinPlatform::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == taskbar_created_ && taskbar_created_ != 0) {
    // Explorer started again: its tray has forgotten the icon.
    if (tray_wanted_) addTray();
    return 0;
  }
  switch (message) {
    case kStartedMessage:
      if (settings_.on_started) settings_.on_started();
      return 0;
    case kShowMessage:
      if (settings_.on_second_launch) detach(settings_.on_second_launch);
      return 1;
    case kRunMessage:
      runCalls();
      return 0;
    case kQuitMessage:
      quit();
      return 0;
    case kTrayMessage:
      trayEvent(LOWORD(static_cast<DWORD>(lparam)));
      return 0;
    case WM_COMMAND:
      if (HIWORD(wparam) == 0) chosen(static_cast<int>(LOWORD(wparam)) - static_cast<int>(kMenuBase));
      return 0;
    case WM_CLOSE:  // from outside, such as the task manager's "end task"
      quit();
      return 0;
    case WM_TIMER:
      if (wparam == kTrayTimer && tray_wanted_) addTray();
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      if (wparam != 0) {
        quit();
        // The system ends the process soon after this returns: the agent
        // gets the few seconds that it allows.
        if (settings_.wait_stopped) settings_.wait_stopped(std::chrono::seconds(5));
      }
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return std::nullopt;
  }
}

void WinPlatform::runCalls() {
  for (;;) {
    std::shared_ptr<UICall> call;
    {
      std::lock_guard lock(calls_mu_);
      if (calls_.empty()) return;
      // Takes one call per round instead of the whole list, so that a nested runCalls, started
      // from a loop inside fn, still finds the calls behind it.
      call = calls_.front();
      calls_.pop_front();
    }
    {
      std::lock_guard lock(call->mu);
      if (call->cancelled) continue;
      call->started = true;
    }
    call->fn();  // a dialog's own loop may run further calls meanwhile
    {
      std::lock_guard lock(call->mu);
      call->done = true;
    }
    // The waiter may have seen done and returned already; the shared_ptr held here keeps the
    // condition variable alive.
    call->cv.notify_all();
  }
}

// Can be reached from several messages, but the teardown runs once. Waiting threads are released
// before on_shutdown, so a shutdown that waits for such a thread does not hang on its queued call.
void WinPlatform::quit() {
  std::list<std::shared_ptr<UICall>> waiting;
  {
    std::lock_guard lock(calls_mu_);
    if (quitting_) return;
    quitting_ = true;
    waiting.swap(calls_);
  }
  for (const auto& c : waiting) {
    {
      std::lock_guard lock(c->mu);
      c->cancelled = true;
    }
    c->cv.notify_all();
  }
  if (settings_.on_shutdown) settings_.on_shutdown();
  {
    std::lock_guard lock(browser_mu_);
    closing_ = true;
  }
  if (tray_wanted_) {
    NOTIFYICONDATAW nid = trayData();
    Shell_NotifyIconW(NIM_DELETE, &nid);
    // Keeps a late "TaskbarCreated" or retry timer from adding the icon again.
    tray_wanted_ = false;
  }
  closeBrowser();
  if (origin_cancel_) origin_cancel_();
  // WM_DESTROY arrives during this call, and its PostQuitMessage ends the loop in Run, which then
  // joins the origin thread cancelled above.
  DestroyWindow(hwnd_);
}

}  // namespace win_platform

std::unique_ptr<Platform> NewSystemPlatform() { return std::make_unique<win_platform::WinPlatform>(); }

}  // namespace qb::desktop
