// The desktop shell platform: everything the desktop application asks of the
// system, in one small interface. GTK and WebKitGTK carry it on Linux, Win32
// and the system's Edge on Windows; the tests hand the core a fake.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "core/panel/handler.h"

namespace qb::desktop {

struct AppSettings {
  std::string id;  // the fixed reverse-domain identifier of the single instance
  std::string name;
  std::string description;
  std::string icon_png;
  // Everything the window loads goes through this handler.
  panel::Handler handler;
  // Run in the first instance when the program is launched again.
  std::function<void()> on_second_launch;
  // Run once, after the event loop has begun.
  std::function<void()> on_started;
  // Run when the application quits.
  std::function<void()> on_shutdown;
  // Waits up to the given time until what on_shutdown stopped has stopped:
  // for the end of the user's session, after which the system soon ends the
  // process.
  std::function<void(Duration)> wait_stopped;
};

struct WindowSettings {
  std::string name;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::string start_page;
  unsigned background_rgba = 0;  // 0xRRGGBBAA
  bool hidden = false;
  // The user closes the window: true cancels the closing.
  std::function<bool()> on_closing;
};

enum class MenuKind { kItem, kSeparator, kCheck };

struct MenuItem {
  int id = 0;
  std::string label;
  MenuKind kind = MenuKind::kItem;
  bool enabled = true;
  bool checked = false;
  // Runs off the UI thread; a check item's new state is already set.
  std::function<void(bool checked)> action;
};

struct TraySettings {
  std::string icon_png;
  std::string tooltip;
  std::vector<MenuItem> menu;
  std::function<void()> on_left_click;
  // The menu item that does what a left click does, for trays that report
  // no clicks of their own.
  int click_item = 0;
  // Runs once, on the UI thread, when the system shows no tray for the icon
  // (no status-notifier host and no system tray, no taskbar) and still none
  // after no_tray_wait; the icon comes when one does.
  std::function<void()> on_no_tray;
  Duration no_tray_wait{};
};

// The opener's error when the system has no application for what it was
// handed (no browser, nothing for the file's type).
struct NoApplication {};

// What the user chose in a question dialog: the index of a button, or -1
// when the dialog was closed otherwise.
using DialogChoice = int;

class Platform {
 public:
  virtual ~Platform() = default;

  // Creates the application and makes the single-instance check. false when
  // another instance runs: it has been told of this launch, and this process
  // should end with exit status 0.
  virtual Result<bool> CreateApp(const AppSettings& settings) = 0;
  // Creates the main window (shown unless settings.hidden).
  virtual void CreateMainWindow(const WindowSettings& settings) = 0;
  // Runs the event loop until the application quits.
  virtual Result<void> Run() = 0;
  // Asks the application to quit: open dialogs close as if cancelled, the
  // shutdown hook runs, the loop ends. Safe from any thread; once the
  // application is created also before the loop runs, which then ends at
  // once.
  virtual void Quit() = 0;

  // Window operations; safe from any thread.
  virtual void ShowWindow() = 0;
  virtual void HideWindow() = 0;
  virtual void UnminimiseWindow() = 0;
  virtual void FocusWindow() = 0;

  // Tray operations; on the UI thread.
  virtual void CreateTray(const TraySettings& settings) = 0;
  virtual void SetTrayIcon(const std::string& png) = 0;
  virtual void SetTrayTooltip(const std::string& text) = 0;
  virtual void SetMenuLabel(int id, const std::string& label) = 0;
  virtual void SetMenuChecked(int id, bool checked) = 0;
  virtual void RefreshMenu() = 0;

  // Dialogs; on the UI thread, each waits until the user closes it.
  virtual DialogChoice Question(const std::string& title, const std::string& message,
                                const std::vector<std::string>& buttons, int default_button) = 0;
  virtual void ErrorDialog(const std::string& title, const std::string& message) = 0;

  // The clipboard, as plain text.
  virtual void SetClipboard(const std::string& text) = 0;
  // Opens a web address or a file with the system's application for it,
  // without waiting; an error only when that cannot be started, of type
  // NoApplication when there is none.
  virtual Result<void> Open(const std::string& address_or_path) = 0;

  // Runs fn on the UI thread and waits for it; an error, without running
  // fn, once the application is quitting.
  virtual Result<void> RunOnUI(const std::function<void()>& fn) = 0;

  // Tells the user why the program cannot run: one line with its time.
  virtual void ReportFatal(const std::string& line);
  // Shows the help or the version to whoever started the program; needs
  // no display.
  virtual void PrintText(const std::string& text);
};

// Starting at log-on: one entry of this program in the system's place for it.
class Autostart {
 public:
  virtual ~Autostart() = default;
  [[nodiscard]] virtual Result<bool> Enabled() const = 0;
  virtual Result<void> Set(bool on) = 0;
};

// This system's platform and autostart switch, from the platform files: GTK
// and the XDG autostart folder on Linux, the Run key on Windows.
std::unique_ptr<Platform> NewSystemPlatform();
std::unique_ptr<Autostart> NewSystemAutostart();

}  // namespace qb::desktop
