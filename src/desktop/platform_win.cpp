// The Windows desktop shell. A hidden top-level window of this program owns
// the tray icon, receives the calls that other threads hand to the UI thread
// and the call of a second launch, and hears Explorer's "TaskbarCreated".
// The window with the panel is the system's Edge (else Chrome) in app mode,
// started by this program on a private loopback origin; without either the
// page opens in the default browser.
#include <windows.h>
// After windows.h:
#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cwchar>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/context.h"
#include "base/format.h"
#include "base/os.h"
#include "base/win_util.h"
#include "core/logging/log.h"
#include "desktop/app_browser.h"
#include "desktop/autostart_run_key.h"
#include "desktop/icons.h"
#include "desktop/platform.h"
#include "desktop/private_origin.h"
#include "desktop/ui_call.h"

namespace qb::desktop {
namespace {

constexpr UINT kTrayMessage = WM_APP + 1;
constexpr UINT kRunMessage = WM_APP + 2;
constexpr UINT kQuitMessage = WM_APP + 3;
constexpr UINT kStartedMessage = WM_APP + 4;
// Sent by a second launch of the program to the first one's window.
constexpr UINT kShowMessage = WM_APP + 5;
constexpr UINT kTrayId = 1;
constexpr UINT_PTR kTrayTimer = 1;
// Menu commands are the items' ids above this base.
constexpr UINT kMenuBase = 1000;
// The icon resources of quillbark.exe (see its resource script).
constexpr WORD kIconOk = 101;
constexpr WORD kIconBusy = 102;
constexpr WORD kIconError = 103;
constexpr WORD kIconWarning = 104;
constexpr int kTaskDialogButtonBase = 100;

const char* const kQuitting = "Quillbark wordt afgesloten";

using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// TaskDialogIndirect from the common controls 6 that the manifest selects;
// looked up at run time so that the program still starts without them.
TaskDialogIndirectFn taskDialog() {
  static const TaskDialogIndirectFn fn = [] {
    HMODULE comctl = LoadLibraryW(L"comctl32.dll");
    if (comctl == nullptr) return TaskDialogIndirectFn{};
    return reinterpret_cast<TaskDialogIndirectFn>(
        reinterpret_cast<void*>(GetProcAddress(comctl, "TaskDialogIndirect")));
  }();
  return fn;
}

// Runs fn on a thread of its own that nobody waits for.
void detach(std::function<void()> fn) { std::thread(std::move(fn)).detach(); }

class WinPlatform final : public Platform {
 public:
  ~WinPlatform() override {
    if (origin_cancel_) origin_cancel_();
    if (origin_thread_.joinable()) origin_thread_.join();
    if (browser_process_ != nullptr) CloseHandle(browser_process_);
    for (auto& [id, icon] : icons_) DestroyIcon(icon);
    if (mutex_ != nullptr) CloseHandle(mutex_);
  }

  Result<bool> CreateApp(const AppSettings& settings) override {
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
    PostMessageW(hwnd_, kStartedMessage, 0, 0);
    return true;
  }

  void CreateMainWindow(const WindowSettings& settings) override {
    std::string base = os::GetEnv("LOCALAPPDATA").value_or("");
    if (base.empty()) base = os::GetEnv("TEMP").value_or(".");
    profile_ = base + "\\Quillbark\\window";
    startOrigin();
    if (!settings.hidden) ShowWindow();
  }

  Result<void> Run() override {
    MSG msg;
    for (;;) {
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

  void Quit() override {
    if (hwnd_ != nullptr) PostMessageW(hwnd_, kQuitMessage, 0, 0);
  }

  // The window is the browser's: started when none is shown, else left as
  // it is for the two calls after this one. A browser that still runs
  // without a window gets a new one: the new start hands over to it.
  void ShowWindow() override {
    std::lock_guard lock(show_mu_);  // two quick clicks start one browser
    if (browserWindows().empty()) startBrowser();
  }

  void HideWindow() override { closeBrowser(); }

  void UnminimiseWindow() override {
    if (HWND w = browserWindow(); w != nullptr && IsIconic(w)) ::ShowWindow(w, SW_RESTORE);
  }

  void FocusWindow() override {
    if (HWND w = browserWindow(); w != nullptr) SetForegroundWindow(w);
  }

  void CreateTray(const TraySettings& settings) override {
    menu_ = settings.menu;
    on_left_click_ = settings.on_left_click;
    click_item_ = settings.click_item;
    tooltip_ = win::Widen(settings.tooltip);
    icon_ = iconFor(settings.icon_png);
    tray_wanted_ = true;
    addTray();
  }

  void SetTrayIcon(const std::string& png) override {
    icon_ = iconFor(png);
    NOTIFYICONDATAW nid = trayData();
    nid.uFlags = NIF_ICON;
    nid.hIcon = icon_;
    modifyTray(nid);
  }

  void SetTrayTooltip(const std::string& text) override {
    tooltip_ = win::Widen(text);
    NOTIFYICONDATAW nid = trayData();
    nid.uFlags = NIF_TIP | NIF_SHOWTIP;
    copyTip(nid);
    modifyTray(nid);
  }

  void SetMenuLabel(int id, const std::string& label) override {
    for (MenuItem& item : menu_) {
      if (item.id == id) item.label = label;
    }
  }

  void SetMenuChecked(int id, bool checked) override {
    for (MenuItem& item : menu_) {
      if (item.id == id) item.checked = checked;
    }
  }

  // The menu is built afresh each time it opens.
  void RefreshMenu() override {}

  DialogChoice Question(const std::string& title, const std::string& message, const std::vector<std::string>& buttons,
                        int default_button) override {
    const std::wstring wtitle = win::Widen(title);
    const std::wstring wmessage = win::Widen(message);
    if (TaskDialogIndirectFn show = taskDialog()) {
      std::vector<std::wstring> labels;
      labels.reserve(buttons.size());
      for (const std::string& b : buttons) labels.push_back(win::Widen(b));
      std::vector<TASKDIALOG_BUTTON> list;
      for (std::size_t i = 0; i < labels.size(); ++i) {
        list.push_back({kTaskDialogButtonBase + static_cast<int>(i), labels[i].c_str()});
      }
      TASKDIALOGCONFIG config = dialogConfig(wtitle, wmessage);
      config.dwFlags |= TDF_ALLOW_DIALOG_CANCELLATION;
      config.pszMainIcon = TD_WARNING_ICON;
      config.cButtons = static_cast<UINT>(list.size());
      config.pButtons = list.data();
      config.nDefaultButton = kTaskDialogButtonBase + default_button;
      int pressed = 0;
      if (SUCCEEDED(show(&config, &pressed, nullptr, nullptr))) {
        const int index = pressed - kTaskDialogButtonBase;
        return index >= 0 && index < static_cast<int>(buttons.size()) ? index : -1;
      }
    }
    // Without the common controls 6: the first button is OK, the rest Cancel.
    const UINT flags = MB_OKCANCEL | MB_ICONWARNING | MB_SETFOREGROUND | (default_button == 1 ? MB_DEFBUTTON2 : 0U);
    return MessageBoxW(hwnd_, wmessage.c_str(), wtitle.c_str(), flags) == IDOK ? 0 : -1;
  }

  void ErrorDialog(const std::string& title, const std::string& message) override {
    const std::wstring wtitle = win::Widen(title);
    const std::wstring wmessage = win::Widen(message);
    if (TaskDialogIndirectFn show = taskDialog()) {
      TASKDIALOGCONFIG config = dialogConfig(wtitle, wmessage);
      config.dwCommonButtons = TDCBF_OK_BUTTON;
      config.pszMainIcon = TD_ERROR_ICON;
      if (SUCCEEDED(show(&config, nullptr, nullptr, nullptr))) return;
    }
    MessageBoxW(hwnd_, wmessage.c_str(), wtitle.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  }

  void SetClipboard(const std::string& text) override {
    const std::wstring w = win::Widen(text);
    // Another program may hold the clipboard for a moment.
    bool open = false;
    for (int attempt = 0; attempt < 20 && !open; ++attempt) {
      open = OpenClipboard(hwnd_) != 0;
      if (!open) Sleep(25);
    }
    if (!open) {
      Logf("klembord niet beschikbaar: %s", win::SystemMessage(GetLastError()));
      return;
    }
    EmptyClipboard();
    const std::size_t bytes = (w.size() + 1) * sizeof(wchar_t);
    if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
      if (void* p = GlobalLock(memory)) {
        std::memcpy(p, w.c_str(), bytes);
        GlobalUnlock(memory);
        if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) GlobalFree(memory);
      } else {
        GlobalFree(memory);
      }
    }
    CloseClipboard();
  }

  Result<void> Open(const std::string& what) override {
    const std::wstring file = win::Widen(what);
    // Called from any thread: the shell wants COM on the calling one.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpFile = file.c_str();
    info.nShow = SW_SHOWNORMAL;
    const BOOL opened = ShellExecuteExW(&info);
    const DWORD error = GetLastError();
    if (SUCCEEDED(com)) CoUninitialize();
    if (!opened) return Fail(Errorf("kan %s niet openen: %s", what, win::SystemMessage(error)));
    return {};
  }

  Result<void> RunOnUI(const std::function<void()>& fn) override {
    if (GetCurrentThreadId() == ui_thread_) {
      fn();
      return {};
    }
    auto call = std::make_shared<UICall>();
    call->fn = fn;
    {
      std::lock_guard lock(calls_mu_);
      if (quitting_ || hwnd_ == nullptr) return Fail(errors::New(kQuitting));
      calls_.push_back(call);
    }
    if (PostMessageW(hwnd_, kRunMessage, 0, 0) == 0) {
      std::lock_guard lock(calls_mu_);
      calls_.remove(call);
      return Fail(errors::New(kQuitting));
    }
    std::unique_lock lock(call->mu);
    call->cv.wait(lock, [&] { return call->done || call->cancelled; });
    if (!call->done) return Fail(errors::New(kQuitting));
    return {};
  }

  void ReportFatal(const std::string& line) override {
    // A GUI program has a standard error only when its starter gave it one.
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err != nullptr && err != INVALID_HANDLE_VALUE && GetFileType(err) != FILE_TYPE_UNKNOWN) {
      (void)os::WriteStderr(line);
      return;
    }
    MessageBoxW(nullptr, win::Widen(line).c_str(), L"Quillbark", MB_OK | MB_ICONERROR);
  }

 private:
  static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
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

  std::optional<LRESULT> handle(UINT message, WPARAM wparam, LPARAM lparam) {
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
        if (wparam != 0) quit();
        return 0;
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
      default:
        return std::nullopt;
    }
  }

  // Takes the single-instance mutex, or hands this launch over to the
  // instance that holds it: false then. The other one may still be starting
  // (no window yet) or ending (the name free again soon).
  Result<bool> becomeFirstInstance() {
    const std::wstring name = L"Local\\" + class_name_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (;;) {
      mutex_ = CreateMutexW(nullptr, FALSE, name.c_str());
      const DWORD error = GetLastError();
      if (mutex_ != nullptr && error != ERROR_ALREADY_EXISTS) return true;
      if (mutex_ == nullptr && error != ERROR_ACCESS_DENIED) {  // denied: held by an elevated instance
        return Fail(Errorf("applicatie registreren: %s", win::SystemMessage(error)));
      }
      if (mutex_ != nullptr) CloseHandle(mutex_);
      mutex_ = nullptr;
      if (HWND first = FindWindowW(class_name_.c_str(), nullptr)) {
        DWORD pid = 0;
        GetWindowThreadProcessId(first, &pid);
        AllowSetForegroundWindow(pid);  // this launch came from the user
        DWORD_PTR answer = 0;
        if (SendMessageTimeoutW(first, kShowMessage, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer) != 0 && answer == 1) {
          return false;
        }
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        return Fail(errors::New("Quillbark draait al, maar antwoordt niet"));
      }
      Sleep(100);
    }
  }

  void runCalls() {
    for (;;) {
      std::shared_ptr<UICall> call;
      {
        std::lock_guard lock(calls_mu_);
        if (calls_.empty()) return;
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
      call->cv.notify_all();
    }
  }

  void quit() {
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
      tray_wanted_ = false;
    }
    closeBrowser();
    if (origin_cancel_) origin_cancel_();
    DestroyWindow(hwnd_);
  }

  // --- the tray ---

  NOTIFYICONDATAW trayData() const {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = hwnd_;
    nid.uID = kTrayId;
    return nid;
  }

  void copyTip(NOTIFYICONDATAW& nid) const {
    std::size_t n = std::min(tooltip_.size(), std::size(nid.szTip) - 1);
    // Never end on half a character.
    if (n > 0 && n < tooltip_.size() && tooltip_[n - 1] >= 0xD800 && tooltip_[n - 1] <= 0xDBFF) --n;
    std::wmemcpy(nid.szTip, tooltip_.c_str(), n);
    nid.szTip[n] = L'\0';
  }

  void addTray() {
    NOTIFYICONDATAW nid = trayData();
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    nid.uCallbackMessage = kTrayMessage;
    nid.hIcon = icon_;
    copyTip(nid);
    // At log-on Explorer's tray may not be there yet: "TaskbarCreated"
    // brings the icon once it is.
    // An add that timed out may still have worked: then a modify does.
    if (Shell_NotifyIconW(NIM_ADD, &nid) == 0 && Shell_NotifyIconW(NIM_MODIFY, &nid) == 0) {
      if (!tray_retrying_) Logf("systeemvak nog niet beschikbaar; het pictogram volgt zodra het er is");
      tray_retrying_ = true;
      SetTimer(hwnd_, kTrayTimer, 2000, nullptr);
      return;
    }
    tray_retrying_ = false;
    KillTimer(hwnd_, kTrayTimer);
    nid.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &nid);
  }

  void modifyTray(NOTIFYICONDATAW& nid) {
    if (tray_wanted_) Shell_NotifyIconW(NIM_MODIFY, &nid);
  }

  HICON iconFor(const std::string& png) {
    if (auto it = icons_.find(png); it != icons_.end()) return it->second;
    WORD id = 0;
    if (png == embedded::TrayOkPng()) id = kIconOk;
    if (png == embedded::TrayBusyPng()) id = kIconBusy;
    if (png == embedded::TrayErrorPng()) id = kIconError;
    if (png == embedded::TrayWarningPng()) id = kIconWarning;
    const int cx = GetSystemMetrics(SM_CXSMICON);
    const int cy = GetSystemMetrics(SM_CYSMICON);
    HICON icon = nullptr;
    if (id != 0) {
      icon = static_cast<HICON>(
          LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON, cx, cy, LR_DEFAULTCOLOR));
    }
    // A program without the icon resources (the tests) draws from the PNG.
    if (icon == nullptr && !png.empty()) {
      auto* bits = reinterpret_cast<PBYTE>(const_cast<char*>(png.data()));
      icon = CreateIconFromResourceEx(bits, static_cast<DWORD>(png.size()), TRUE, 0x00030000, cx, cy, LR_DEFAULTCOLOR);
    }
    if (icon != nullptr) icons_[png] = icon;
    return icon;
  }

  void trayEvent(UINT event) {
    switch (event) {
      // A click: Windows sends the button's release and then NIN_SELECT,
      // Wine only the release; so the release it is.
      case WM_LBUTTONUP:
      case NIN_KEYSELECT:
        if (on_left_click_) detach(on_left_click_);
        break;
      case WM_CONTEXTMENU:
        showMenu();
        break;
      default:
        break;
    }
  }

  void showMenu() {
    HMENU menu = CreatePopupMenu();
    if (menu == nullptr) return;
    for (const MenuItem& item : menu_) {
      if (item.kind == MenuKind::kSeparator) {
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        continue;
      }
      UINT flags = MF_STRING;
      if (!item.enabled) flags |= MF_GRAYED;
      if (item.kind == MenuKind::kCheck && item.checked) flags |= MF_CHECKED;
      AppendMenuW(menu, flags, kMenuBase + static_cast<UINT>(item.id), win::Widen(item.label).c_str());
    }
    if (click_item_ != 0) SetMenuDefaultItem(menu, kMenuBase + static_cast<UINT>(click_item_), FALSE);
    POINT at{};
    GetCursorPos(&at);
    // The menu closes when the user clicks elsewhere only if this program's
    // window is in the foreground while it is open.
    SetForegroundWindow(hwnd_);
    const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    TrackPopupMenuEx(menu, align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, at.x, at.y, hwnd_, nullptr);
    PostMessageW(hwnd_, WM_NULL, 0, 0);
    DestroyMenu(menu);
  }

  // A menu item was chosen: its action runs off the UI thread.
  void chosen(int id) {
    for (MenuItem& item : menu_) {
      if (item.id != id || item.kind == MenuKind::kSeparator || !item.enabled) continue;
      if (item.kind == MenuKind::kCheck) item.checked = !item.checked;
      if (item.action) detach([action = item.action, checked = item.checked] { action(checked); });
      return;
    }
  }

  TASKDIALOGCONFIG dialogConfig(const std::wstring& title, const std::wstring& message) const {
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = hwnd_;
    config.hInstance = GetModuleHandleW(nullptr);
    config.pszWindowTitle = title.c_str();
    config.pszContent = message.c_str();
    return config;
  }

  // --- the window: the private origin and the browser ---

  void startOrigin() {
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

  // The address that the browser opens first, once the origin listens.
  std::optional<std::string> firstAddress() {
    std::unique_lock lock(origin_mu_);
    origin_cv_.wait_for(lock, std::chrono::seconds(10), [this] { return port_ != 0 || origin_failed_; });
    if (port_ == 0 || origin_ == nullptr) return std::nullopt;
    return origin_->FirstAddress(port_);
  }

  // The browser's own process: the one that owns the single-instance window
  // of the profile (a browser started while another one runs with the same
  // profile hands over to that one and ends); else the one started here.
  DWORD browserPid() {
    if (HWND owner = FindWindowExW(HWND_MESSAGE, nullptr, L"Chrome_MessageWindow", win::Widen(profile_).c_str())) {
      DWORD pid = 0;
      GetWindowThreadProcessId(owner, &pid);
      if (pid != 0) return pid;
    }
    std::lock_guard lock(browser_mu_);
    if (browser_process_ == nullptr || WaitForSingleObject(browser_process_, 0) != WAIT_TIMEOUT) return 0;
    return browser_pid_;
  }

  // Starts the browser with the window. The slow parts (waiting for the
  // origin, looking the browser up) run before the lock is taken.
  void startBrowser() {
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
    if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &process) == 0) {
      Logf("venster niet gestart: %s: %s", *browser, win::SystemMessage(GetLastError()));
      if (!Open(*address)) Logf("venster niet geopend in de standaardbrowser");
      return;
    }
    CloseHandle(process.hThread);
    if (browser_process_ != nullptr) CloseHandle(browser_process_);
    browser_process_ = process.hProcess;
    browser_pid_ = process.dwProcessId;
    AllowSetForegroundWindow(browser_pid_);
  }

  // The browser's visible top-level windows.
  std::vector<HWND> browserWindows() {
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

  HWND browserWindow() {
    // A browser just started needs a moment for its window.
    for (int attempt = 0; attempt < 30; ++attempt) {
      auto windows = browserWindows();
      if (!windows.empty()) return windows.front();
      if (browserPid() == 0) return nullptr;
      Sleep(100);
    }
    return nullptr;
  }

  void closeBrowser() {
    for (HWND w : browserWindows()) PostMessageW(w, WM_CLOSE, 0, 0);
  }

  AppSettings settings_;
  std::wstring class_name_;
  HANDLE mutex_ = nullptr;
  HWND hwnd_ = nullptr;
  DWORD ui_thread_ = 0;
  UINT taskbar_created_ = 0;

  // The tray, on the UI thread.
  std::vector<MenuItem> menu_;
  std::function<void()> on_left_click_;
  int click_item_ = 0;
  std::wstring tooltip_;
  HICON icon_ = nullptr;
  std::map<std::string, HICON> icons_;  // by their PNG
  bool tray_wanted_ = false;
  bool tray_retrying_ = false;

  std::mutex calls_mu_;
  std::list<std::shared_ptr<UICall>> calls_;
  bool quitting_ = false;

  std::unique_ptr<PrivateOrigin> origin_;
  CancelFunc origin_cancel_;
  std::thread origin_thread_;
  std::mutex origin_mu_;
  std::condition_variable origin_cv_;
  int port_ = 0;
  bool origin_failed_ = false;

  std::string profile_;  // the browser's profile folder
  std::mutex show_mu_;
  std::mutex browser_mu_;
  HANDLE browser_process_ = nullptr;
  DWORD browser_pid_ = 0;
  bool closing_ = false;  // once quitting: no browser is started any more
};

}  // namespace

std::unique_ptr<Platform> NewSystemPlatform() { return std::make_unique<WinPlatform>(); }

}  // namespace qb::desktop
