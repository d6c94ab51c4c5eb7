// The desktop application's record and what is done with it: the window,
// the tray with its status watcher and menu, the desktop-only routes in
// front of the panel, the print-log opener and the autostart switch.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "desktop/backend.h"
#include "desktop/platform.h"

namespace qb::desktop {

// The tray menu's items.
enum MenuID : int {
  kStatusItem = 1,
  kShowItem = 3,
  kAdminItem = 4,
  kPrintLogItem = 5,
  kAutostartItem = 7,
  kQuitItem = 9,
};

// A tray state: its word ("ok", "busy", "error", "warning") and its label.
struct TrayState {
  std::string word;
  std::string label;
};
// Jobs that wait longer than this for their printer warn like a printer
// that stops printing.
inline constexpr auto kQueueTooLong = std::chrono::minutes(1);
// The longest the desktop waits for its agent after the event loop: the
// agent's longest stop (184 s, a PDF through CUPS; docs/shutdown.md) with a
// margin, as the systemd unit gives the headless host.
inline constexpr auto kAgentStopWait = std::chrono::seconds(200);
// How long the tray may be missing before the log says so: at log-on the
// session's tray often comes seconds after the programs that start with it.
inline constexpr auto kNoTrayWait = std::chrono::seconds(15);

// The state that a status reading and the printers' states show at now; the
// first matching rule wins.
TrayState Classify(const Result<qb::Status>& status, const std::vector<PrinterStateEntry>& states = {},
                   std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The embedded 64x64 image of a state word ("icons/tray-<word>.png"), or
// empty for an unknown word.
std::string_view TrayImage(std::string_view word);

// The print log that the desktop opens: "print-log.csv" in this machine's
// log folder, never a path from an answer.
std::string PrintLogToOpen();
// Whether path may be handed to the system's opener: an existing regular
// file (no link) whose name ends in ".csv".
bool OpenablePrintLog(const std::string& path);

// What the user is told when the system's opener failed for a web address
// (the admin page) or a file (the print log): a dialog with this title and
// message, whose "Kopiëren" puts text on the clipboard.
struct CopyOffer {
  std::string title;
  std::string message;
  std::string text;
};
CopyOffer OpenFailedOffer(const std::string& what, const Error& why);

// The log line of a start whose tray icon nobody sees, with the ways to the
// window: another start, or the panel at panel_addr unless that is "off".
std::string NoTrayLine(const std::string& panel_addr);

// The marker that tells the panel page it is inside the desktop window, put
// into the page's <html> tag by the desktop routes.
inline constexpr std::string_view kWindowMarker = " data-window=\"desktop\"";

// The desktop program's help.
std::string DesktopUsage();

class Desktop {
 public:
  Desktop(std::shared_ptr<Backend> backend, Platform& platform, Autostart& autostart);

  // Shows the main window, restores it when minimised and focuses it.
  void showWindow();
  // Creates the tray icon with its menu; once, before the event loop runs.
  void setupTray();
  void setTrayIcon(const std::string& word);
  // Reads the status every tick (at once first) and shows a changed state
  // on the tray, until ctx ends.
  void watchStatus(const Context& ctx, Duration tick = std::chrono::seconds(2));

  // The desktop routes in front of the backend's handler, which is taken
  // once, here.
  panel::Handler handler();

  // Opens this machine's print log (a failing opener is told in a dialog);
  // false when nothing has been printed yet.
  bool openPrintLog();
  bool autostartEnabled();
  Result<void> setAutostart(bool on);

  // The tray menu's actions.
  void openAdminPage();
  void showPrintLog();
  void switchAutostart(bool on);
  void askQuit();
  // The system's opener failed for what: a dialog says so and offers to
  // copy it. Waits until the dialog is closed.
  void offerCopy(const std::string& what, const Error& why);

  [[nodiscard]] const std::shared_ptr<Backend>& backend() const { return backend_; }

 private:
  panel::Answer route(const panel::Handler& next, const panel::Request& req);

  std::shared_ptr<Backend> backend_;
  Platform& platform_;
  Autostart& autostart_;
  bool tray_ = false;  // the tray and its items exist; set before the loop runs
  std::mutex mu_;      // guards last_state_ and nothing else
  std::string last_state_;
};

// The desktop program: "--help" and "--version" print and end; otherwise
// it chooses the backend for the configuration at config_path, makes the
// application a single instance, shows the window (unless started with
// "--hidden" while signed in), sets up the tray and runs the event loop.
// The end of stop quits it as the menu's "Afsluiten" does; either way it
// returns once the agent of this process has stopped. args are the command
// line after the program name. Returns the exit status.
int RunDesktop(const std::vector<std::string>& args, const std::string& config_path, Platform& platform,
               Autostart& autostart, const Context& stop = Context::Background());

}  // namespace qb::desktop
