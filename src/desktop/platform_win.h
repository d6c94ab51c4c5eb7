// The Windows desktop shell, shared by its files (*_win.cpp) only. A hidden
// top-level window of this program owns the tray icon, receives the calls
// that other threads hand to the UI thread and the call of a second launch,
// and hears Explorer's "TaskbarCreated". The window with the panel is the
// system's Edge (else Chrome) in app mode, started by this program on a
// private loopback origin; without either the page opens in the default
// browser.
#pragma once

#include <windows.h>
// After windows.h:
#include <commctrl.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/win_util.h"
#include "desktop/platform.h"
#include "desktop/private_origin.h"
#include "desktop/ui_call.h"

namespace qb::desktop::win_platform {

inline constexpr UINT kTrayMessage = WM_APP + 1;
inline constexpr UINT kRunMessage = WM_APP + 2;
inline constexpr UINT kQuitMessage = WM_APP + 3;
inline constexpr UINT kStartedMessage = WM_APP + 4;
// Sent by a second launch of the program to the first one's window.
inline constexpr UINT kShowMessage = WM_APP + 5;
inline constexpr UINT kTrayId = 1;
inline constexpr UINT_PTR kTrayTimer = 1;
// Menu commands are the items' ids above this base.
inline constexpr UINT kMenuBase = 1000;
// The icon resources of quillbark.exe (see its resource script).
inline constexpr WORD kIconOk = 101;
inline constexpr WORD kIconBusy = 102;
inline constexpr WORD kIconError = 103;
inline constexpr WORD kIconWarning = 104;

// Runs fn on a thread of its own that nobody waits for.
inline void detach(std::function<void()> fn) { std::thread(std::move(fn)).detach(); }

class WinPlatform final : public Platform {
 public:
  ~WinPlatform() override;

  // The application and its event loop (platform_win.cpp).
  Result<bool> CreateApp(const AppSettings& settings) override;
  Result<void> Run() override;
  void Quit() override;
  Result<void> RunOnUI(const std::function<void()>& fn) override;

  // The window (app_window_win.cpp).
  void CreateMainWindow(const WindowSettings& settings) override;
  void ShowWindow() override;
  void HideWindow() override;
  void UnminimiseWindow() override;
  void FocusWindow() override;

  // The tray (tray_win.cpp).
  void CreateTray(const TraySettings& settings) override;
  void SetTrayIcon(const std::string& png) override;
  void SetTrayTooltip(const std::string& text) override;
  void SetMenuLabel(int id, const std::string& label) override;
  void SetMenuChecked(int id, bool checked) override;
  void RefreshMenu() override;

  // Dialogs (dialogs_win.cpp).
  DialogChoice Question(const std::string& title, const std::string& message, const std::vector<std::string>& buttons,
                        int default_button) override;
  void ErrorDialog(const std::string& title, const std::string& message) override;
  void ReportFatal(const std::string& line) override;
  void PrintText(const std::string& text) override;

  // The clipboard and the system's opener (shell_win.cpp).
  void SetClipboard(const std::string& text) override;
  Result<void> Open(const std::string& what) override;

 private:
  // --- the hidden window and the calls for the UI thread ---

  static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  std::optional<LRESULT> handle(UINT message, WPARAM wparam, LPARAM lparam);
  void runCalls();
  void quit();

  // --- the single instance ---

  // Takes the single-instance mutex, or hands this launch over to the
  // instance that holds it: false then. The other one may still be starting
  // (no window yet) or ending (the name free again soon).
  Result<bool> becomeFirstInstance();

  // --- the tray ---

  NOTIFYICONDATAW trayData() const;
  void copyTip(NOTIFYICONDATAW& nid) const;
  void addTray();
  void modifyTray(NOTIFYICONDATAW& nid);
  HICON iconFor(const std::string& png);
  void trayEvent(UINT event);
  void showMenu();
  // A menu item was chosen: its action runs off the UI thread.
  void chosen(int id);

  // --- dialogs ---

  TASKDIALOGCONFIG dialogConfig(const std::wstring& title, const std::wstring& message) const;

  // --- the window: the private origin and the browser ---

  void startOrigin();
  // The address that the browser opens first, once the origin listens.
  std::optional<std::string> firstAddress();
  // The browser's own process: the one that owns the single-instance window
  // of the profile (a browser started while another one runs with the same
  // profile hands over to that one and ends); else the one started here.
  DWORD browserPid();
  // Starts the browser with the window. The slow parts (waiting for the
  // origin, looking the browser up) run before the lock is taken.
  void startBrowser();
  // The browser's visible top-level windows.
  std::vector<HWND> browserWindows();
  HWND browserWindow();
  void closeBrowser();

  AppSettings settings_;
  std::wstring class_name_;
  win::UniqueHandle mutex_;
  std::atomic<HWND> hwnd_ = nullptr;  // read by Quit from any thread
  DWORD ui_thread_ = 0;
  UINT taskbar_created_ = 0;

  // The tray, on the UI thread.
  std::vector<MenuItem> menu_;
  std::function<void()> on_left_click_;
  std::function<void()> on_no_tray_;
  int click_item_ = 0;
  std::wstring tooltip_;
  HICON icon_ = nullptr;
  std::map<std::string, HICON> icons_;  // by their PNG
  bool tray_wanted_ = false;
  bool tray_retrying_ = false;
  bool told_no_tray_ = false;
  Duration no_tray_wait_{};
  std::chrono::steady_clock::time_point tray_missing_since_;  // while retrying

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
  win::UniqueHandle browser_process_;
  DWORD browser_pid_ = 0;
  bool closing_ = false;  // once quitting: no browser is started any more
};

}  // namespace qb::desktop::win_platform
