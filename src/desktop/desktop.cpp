#include "desktop/desktop.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>

#include "base/format.h"
#include "base/os.h"
#include "base/text.h"
#include "base/version.h"
#include "core/logging/log.h"
#include "core/paths/paths.h"
#include "core/run/folder_lock.h"
#include "desktop/icons.h"

namespace qb::desktop {
namespace {

using panel::Answer;
using panel::Request;
using panel::writeJSON;

constexpr const char* kNothingPrinted = "er is nog niets geprint op deze computer";

// The name people know a printer by: the server's label, else its own name.
std::string shownName(const qb::Status& s, const std::string& key) {
  // An empty label counts as none, so the search goes on to the local printers; a key that neither
  // list knows is shown as it is.
  for (const ServerPrinter& p : s.Printers) {
    if (p.Key == key && p.Label && !p.Label->empty()) return *p.Label;
  }
  for (const PrinterInfo& p : s.Local) {
    if (p.Key == key) return p.Name;
  }
  return key;
}

}  // namespace

// The first matching case wins: no status, not logged in, connected (with or without warnings),
// then not connected. Printer warnings therefore show only while connected, and an old LastError
// does not matter then.
TrayState Classify(const Result<qb::Status>& status, const std::vector<PrinterStateEntry>& states,
                   std::chrono::system_clock::time_point now) {
  if (!status) return {"error", "Quillbark-service niet bereikbaar"};
  if (!status->LoggedIn) return {"error", "Niet ingelogd"};
  if (status->Connected) {
    // Printers that stop printing, then printers whose jobs wait too long;
    // each printer once.
    std::vector<std::string> keys;
    // Runs in step with keys: keys serves to spot a printer that is already reported, labels holds
    // the text to show.
    std::vector<std::string> labels;
    for (const PrinterStateEntry& e : states) {
      if (!StateStopsPrinting(e.State)) continue;
      keys.push_back(e.Key);
      labels.push_back(std::string(StateText(e.State)) + ": " + shownName(*status, e.Key));
    }
    for (const LaneQueue& q : status->Queues) {
      // A queue must have waited longer than the limit; one at exactly kQueueTooLong does not
      // count yet.
      if (q.Waiting < 1 || now - q.Since <= kQueueTooLong) continue;
      // A stopped printer usually has waiting jobs too; its state is the cause, so the queue adds
      // no second label.
      if (std::find(keys.begin(), keys.end(), q.Key) != keys.end()) continue;
      keys.push_back(q.Key);
      labels.push_back(Sprintf("%d wachtend: %s", q.Waiting, shownName(*status, q.Key)));
    }
    if (!labels.empty()) {
      std::string label = labels.front();
      // Only the first label fits, the others are counted: with three labels the text ends in "
      // (+2)", with one nothing is added.
      if (labels.size() > 1) label += Sprintf(" (+%d)", labels.size() - 1);
      return {"warning", label};
    }
    return {"ok", "Verbonden · " + status->TeamName};
  }
  // Logged in but not connected: a recorded error means an attempt failed, without one the first
  // connection is still being made.
  if (!status->LastError.empty()) return {"error", "Geen verbinding met server"};
  return {"busy", "Verbinden…"};
}

// The words are those Classify returns; any other word gives an empty image.
std::string_view TrayImage(std::string_view word) {
  if (word == "ok") return embedded::TrayOkPng();
  if (word == "busy") return embedded::TrayBusyPng();
  if (word == "error") return embedded::TrayErrorPng();
  if (word == "warning") return embedded::TrayWarningPng();
  return {};
}

void Platform::ReportFatal(const std::string& line) { (void)os::WriteStderr(line); }

void Platform::PrintText(const std::string& text) { (void)os::WriteStdout(text); }

CopyOffer OpenFailedOffer(const std::string& what, const Error& why) {
  const bool none = errors::As<NoApplication>(why) != nullptr;
  if (what.starts_with("https://") || what.starts_with("http://")) {
    return {"Beheerpaneel",
            std::string(none ? "Er is geen browser ingesteld om het beheerpaneel te openen."
                             : "Het beheerpaneel kon niet in een browser geopend worden.") +
                " Open dit adres zelf in een browser:\n\n" + what,
            what};
  }
  return {"Printlog",
          std::string(none ? "Er is geen programma ingesteld om het printlog te openen."
                           : "Het printlog kon niet geopend worden.") +
              " Open dit bestand zelf, bijvoorbeeld met een spreadsheet- of tekstprogramma:\n\n" + what,
          what};
}

std::string NoTrayLine(const std::string& panel_addr) {
  std::string line =
      "geen systeemvak gevonden: het pictogram van Quillbark is niet te zien (het verschijnt zodra er een systeemvak "
      "is); open het venster door Quillbark nog eens te starten";
  if (!panel_addr.empty() && panel_addr != "off") line += " of ga in een browser naar http://" + panel_addr;
  return line;
}

std::string DesktopUsage() {
  return "Gebruik:\n"
         "  quillbark [--hidden]   start Quillbark met venster en pictogram in het systeemvak;\n"
         "                         draait Quillbark al, dan toont die zijn venster\n"
         "\n"
         "Opties:\n"
         "  --hidden    start zonder venster, alleen met het pictogram (als je ingelogd bent)\n"
         "  --version   toont de versie\n"
         "  --help      toont deze hulp\n";
}

// Keeps references to platform and autostart, so both must outlive this object.
Desktop::Desktop(std::shared_ptr<Backend> backend, Platform& platform, Autostart& autostart)
    : backend_(std::move(backend)), platform_(platform), autostart_(autostart) {}

void Desktop::showWindow() {
  platform_.ShowWindow();
  platform_.UnminimiseWindow();
  platform_.FocusWindow();
}

void Desktop::setTrayIcon(const std::string& word) { platform_.SetTrayIcon(std::string(TrayImage(word))); }

void Desktop::setupTray() {
  TraySettings tray;
  tray.icon_png = std::string(TrayImage("busy"));
  tray.tooltip = "Quillbark";
  const auto item = [](int id, std::string label, std::function<void(bool)> action) {
    MenuItem m;
    m.id = id;
    m.label = std::move(label);
    m.action = std::move(action);
    return m;
  };
  const auto separator = [] {
    MenuItem m;
    m.kind = MenuKind::kSeparator;
    return m;
  };
  MenuItem status = item(kStatusItem, "Quillbark wordt gestart…", nullptr);
  status.enabled = false;
  MenuItem autostart = item(kAutostartItem, "Starten bij inloggen", [this](bool on) { switchAutostart(on); });
  autostart.kind = MenuKind::kCheck;
  autostart.checked = autostartEnabled();
  tray.menu = {status,
               separator(),
               item(kShowItem, "Venster openen", [this](bool) { showWindow(); }),
               item(kAdminItem, "Beheerpaneel openen", [this](bool) { openAdminPage(); }),
               item(kPrintLogItem, "Printlog openen", [this](bool) { showPrintLog(); }),
               separator(),
               autostart,
               separator(),
               item(kQuitItem, "Quillbark afsluiten", [this](bool) { askQuit(); })};
  tray.on_left_click = [this] { showWindow(); };
  tray.click_item = kShowItem;
  tray.no_tray_wait = kNoTrayWait;
  tray.on_no_tray = [this] { Logf("%s", NoTrayLine(backend_->PanelAddress())); };
  platform_.CreateTray(tray);
  tray_ = true;
}

void Desktop::watchStatus(const Context& ctx, Duration tick) {
  auto next = Context::Clock::now();
  for (;;) {
    const auto status = backend_->Status();
    // The printers' states only matter while connected; not asking them
    // otherwise spares a second wait on a service that is gone.
    std::vector<PrinterStateEntry> states;
    if (status && status->LoggedIn && status->Connected) {
      states = backend_->PrinterStates().value_or(std::vector<PrinterStateEntry>{});
    }
    const TrayState state = Classify(status, states);
    bool changed = false;
    std::string tooltip;
    {
      std::lock_guard lock(mu_);
      tooltip = "Quillbark — " + state.label;
      if (status && status->Update) tooltip += "\n" + UpdateNoticeText(*status->Update);
      const std::string key = state.word + tooltip;
      changed = key != last_state_;
      last_state_ = key;
    }
    if (changed && tray_) {
      (void)platform_.RunOnUI([this, &state, &tooltip] {
        setTrayIcon(state.word);
        platform_.SetTrayTooltip(tooltip);
        platform_.SetMenuLabel(kStatusItem, state.label);
        platform_.RefreshMenu();
      });
    }
    // A slow reading lets at most one tick wait; the others are dropped.
    next += tick;
    const auto now = Context::Clock::now();
    if (next < now) next = now;
    if (ctx.Wait(next - now)) return;
  }
}

std::string PrintLogToOpen() { return os::PathText(os::Path(logDir()) / "print-log.csv"); }

// symlink_status does not follow links, so a link named ".csv" is refused, whatever it points to.
// A missing file is not a regular file either, and the error code keeps a failed lookup from
// throwing. The extension is compared in lower case, so ".CSV" passes.
bool OpenablePrintLog(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = os::Path(path);
  return AsciiLower(os::PathText(p.extension())) == ".csv" &&
         std::filesystem::is_regular_file(std::filesystem::symlink_status(p, ec));
}

bool Desktop::openPrintLog() {
  // Only the machine's own print log, at the path derived here: the system
  // opens, or runs, whatever it is handed, and a path from an answer could
  // name any file or program.
  const std::string path = PrintLogToOpen();
  if (!OpenablePrintLog(path)) return false;
  if (auto opened = platform_.Open(path); !opened) offerCopy(path, opened.error());
  return true;
}

// A failure to find out reads as off.
bool Desktop::autostartEnabled() { return autostart_.Enabled().value_or(false); }

Result<void> Desktop::setAutostart(bool on) { return autostart_.Set(on); }

void Desktop::openAdminPage() {
  auto status = backend_->Status();
  if (!status) {
    (void)platform_.RunOnUI([this, &status] { platform_.ErrorDialog("Beheerpaneel", status.error().Message()); });
    return;
  }
  // Only a web address goes to the browser, never a file or a program.
  std::string url = status->ServerURL;
  if (!url.starts_with("https://") && !url.starts_with("http://")) {
    (void)platform_.RunOnUI(
        [this] { platform_.ErrorDialog("Beheerpaneel", "er is nog geen printserver bekend: log eerst in"); });
    return;
  }
  // Without a "user:password@" part (the status hides the password): the
  // browser asks for what the server wants.
  const std::size_t host = url.find("://") + 3;
  const std::size_t at = url.find('@', host);
  if (at != std::string::npos && at < url.find_first_of("/?#", host)) url.erase(host, at + 1 - host);
  url += "/admin";
  if (auto opened = platform_.Open(url); !opened) offerCopy(url, opened.error());
}

void Desktop::showPrintLog() {
  if (!openPrintLog()) (void)platform_.RunOnUI([this] { platform_.ErrorDialog("Printlog", kNothingPrinted); });
}

void Desktop::offerCopy(const std::string& what, const Error& why) {
  Logf("%v", why);
  const CopyOffer offer = OpenFailedOffer(what, why);
  (void)platform_.RunOnUI([this, &offer] {
    if (platform_.Question(offer.title, offer.message, {"Kopiëren", "Sluiten"}, 0) == 0) {
      platform_.SetClipboard(offer.text);
    }
  });
}

// On failure the check mark goes back to its state before the click, so that the menu does not
// show a setting that was not made.
void Desktop::switchAutostart(bool on) {
  if (auto set = setAutostart(on); !set) {
    (void)platform_.RunOnUI([this, on, &set] {
      platform_.SetMenuChecked(kAutostartItem, !on);
      platform_.RefreshMenu();
      platform_.ErrorDialog("Starten bij inloggen", set.error().Message());
    });
  }
}

void Desktop::askQuit() {
  // Stays -1 when the question was never put, so only an explicit choice of the first button,
  // "Afsluiten", ends the program.
  DialogChoice choice = -1;
  (void)platform_.RunOnUI([this, &choice] {
    choice = platform_.Question("Quillbark afsluiten?",
                                "Zolang Quillbark niet draait, worden er op deze computer geen bonnen geprint.",
                                {"Afsluiten", "Annuleren"}, 1);
  });
  if (choice == 0) platform_.Quit();
}

panel::Handler Desktop::handler() {
  // The handler holds a bare this, so the Desktop must live as long as requests can arrive;
  // RunDesktop keeps both in one Shared.
  return [this, next = backend_->Handler()](const Request& req) { return route(next, req); };
}

Answer Desktop::route(const panel::Handler& next, const Request& req) {
  const std::string path = req.target.substr(0, req.target.find('?'));
  if (path == "/desktop/info" && (req.method == "GET" || req.method == "HEAD")) {
    json::Value v = json::Value::object();
    v["autostart"] = autostartEnabled();
    v["autostart_supported"] = true;
    v["desktop"] = true;
    v["mode"] = backend_->Mode();
    Answer a = writeJSON(200, v);
    if (req.method == "HEAD") a.body.clear();
    return a;
  }
  if (path == "/" && req.method == "GET") {
    // The page asks for the desktop routes only when it finds the marker.
    Answer a = next(req);
    const std::size_t html = a.body.find("<html");
    if (a.status != 200 || html == std::string::npos) return a;
    a.body.insert(html + 5, kWindowMarker);
    // A proxied page keeps the service's length, which the marker outgrows.
    if (a.Header("Content-Length")) a.Set("Content-Length", std::to_string(a.body.size()));
    return a;
  }
  if (req.method != "POST") return next(req);
  if (path == "/desktop/copy") {
    std::string text;
    (void)json::Decode(req.body, [&text](json::Reader& r) { r.Text("text", text); });
    (void)platform_.RunOnUI([this, &text] { platform_.SetClipboard(text); });
    return writeJSON(200, panel::OkBody());
  }
  if (path == "/desktop/open") {
    std::string url;
    (void)json::Decode(req.body, [&url](json::Reader& r) { r.Text("url", url); });
    if (!url.starts_with("https://") && !url.starts_with("http://")) {
      return writeJSON(422, panel::ErrorBody("ongeldige URL"));
    }
    // A failure is told in a dialog, as for the tray's items.
    if (auto opened = platform_.Open(url); !opened) offerCopy(url, opened.error());
    return writeJSON(200, panel::OkBody());
  }
  if (path == "/desktop/open-file") {
    if (!openPrintLog()) return writeJSON(500, panel::ErrorBody(kNothingPrinted));
    return writeJSON(200, panel::OkBody());
  }
  if (path == "/desktop/autostart") {
    bool enabled = false;
    (void)json::Decode(req.body, [&enabled](json::Reader& r) { r.Bool("enabled", enabled); });
    if (auto set = setAutostart(enabled); !set) return writeJSON(500, panel::ErrorBody(set.error().Message()));
    if (tray_) {
      (void)platform_.RunOnUI([this, enabled] {
        platform_.SetMenuChecked(kAutostartItem, enabled);
        platform_.RefreshMenu();
      });
    }
    return writeJSON(200, panel::OkBody());
  }
  return next(req);
}

int RunDesktop(const std::vector<std::string>& args, const std::string& config_path, Platform& platform,
               Autostart& autostart, const Context& stop) {
  // Before the platform is touched: these need no display.
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      platform.PrintText(DesktopUsage());
      return 0;
    }
    if (a == "--version") {
      platform.PrintText(std::string("quillbark ") + ReleaseVersion() + "\n");
      return 0;
    }
  }
  // The line goes to the agent log as well; shown: a dialog has told the
  // user already.
  const auto fatal = [&platform](const std::string& message, bool shown = false) {
    const std::string line = FormatLogStamp(ToLocalTime(std::chrono::system_clock::now())) + " " + message + "\n";
    WriteToAgentLog(line);
    if (shown) {
      (void)os::WriteStderr(line);
    } else {
      platform.ReportFatal(line);
    }
    return 1;
  };
  SetAgentVersion(ReleaseVersion());
  auto [root, cancel] = WithCancel(stop);
  // The single-instance check comes first: a second launch must not start
  // an agent of its own, not even for a moment.
  //
  // What the platform's hooks and the window's requests reach is shared with
  // them: requests and menu tasks may still run when this returns.
  struct Shared {
    std::shared_ptr<Desktop> desktop;
    panel::Handler handler;
  };
  auto shared = std::make_shared<Shared>();
  std::thread watcher;
  // The end of stop quits the application as "Afsluiten" does, and closes
  // a dialog that says why it cannot run.
  Context::Registration quit_on_stop = stop.OnDone([&platform] { platform.Quit(); });
  AppSettings app;
  app.id = "nl.quillbark.Desktop";
  app.name = "Quillbark";
  app.description = "Print bonnen vanuit Quillbark op je bonnenprinter";
  app.icon_png = std::string(TrayImage("ok"));
  app.handler = [shared](const Request& req) { return shared->handler(req); };
  app.on_second_launch = [shared] { shared->desktop->showWindow(); };
  app.on_started = [shared, &watcher, ctx = root] {
    if (!watcher.joinable()) watcher = std::thread([d = shared->desktop, ctx] { d->watchStatus(ctx); });
  };
  app.on_shutdown = cancel;
  app.wait_stopped = [shared](Duration timeout) {
    if (shared->desktop) (void)shared->desktop->backend()->WaitStoppedFor(timeout);
  };
  auto primary = platform.CreateApp(app);
  if (!primary) {
    cancel();
    return fatal(primary.error().Message());
  }
  if (!*primary) {
    cancel();
    return 0;
  }
  // A stop that came before the application was there.
  if (stop.Done()) platform.Quit();
  // The event loop, which runs the hooks above and serves the window, starts
  // only after these are set.
  auto backend = NewBackend(root, config_path);
  if (!backend) {
    cancel();
    if (errors::As<NoDataAccess>(backend.error()) != nullptr || errors::As<FolderInUse>(backend.error()) != nullptr) {
      platform.ErrorDialog("Quillbark", backend.error().Message());
      return fatal(backend.error().Message(), true);
    }
    return fatal(backend.error().Message());
  }
  shared->desktop = std::make_shared<Desktop>(*backend, platform, autostart);
  shared->handler = shared->desktop->handler();
  Desktop* d = shared->desktop.get();

  bool hidden = false;
  for (const std::string& a : args) hidden = hidden || a == "--hidden";
  hidden = hidden && d->backend()->LoggedIn();

  WindowSettings window;
  window.name = "main";
  window.title = "Quillbark";
  window.width = 520;
  window.height = 760;
  window.min_width = 380;
  window.min_height = 480;
  window.start_page = "/";
  window.background_rgba = 0xF4F5F7FF;
  window.hidden = hidden;
  window.on_closing = [&platform] {
    platform.HideWindow();
    return true;
  };
  platform.CreateMainWindow(window);
  d->setupTray();

  auto ran = platform.Run();
  cancel();
  if (watcher.joinable()) watcher.join();
  // As the headless host does: the jobs that print end, their results are
  // reported, and the agent logs that it stopped. Bounded: until this
  // process ends it holds the application's name on the session bus, and a
  // new start hands over to a loop that no longer runs.
  if (!d->backend()->WaitStoppedFor(std::chrono::milliseconds(500))) {
    const auto bound = std::chrono::duration_cast<std::chrono::seconds>(kAgentStopWait).count();
    Logf("wacht op de agent: opdrachten die nog printen maken hun werk af (hoogstens %d s)", bound);
    if (!d->backend()->WaitStoppedFor(kAgentStopWait)) {
      Logf("de agent is na %d s nog niet gestopt: Quillbark stopt toch", bound);
    }
  }
  if (!ran) return fatal(ran.error().Message());
  return 0;
}

}  // namespace qb::desktop
