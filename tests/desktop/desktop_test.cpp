// The desktop core against a fake platform: the tray's states, the menu's
// actions, the desktop routes and the start-up.
#include "desktop/desktop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fake_platform.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/scratch.h"

namespace qb::desktop {
namespace {

using panel::Answer;
using panel::Request;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// A backend whose status readings a test scripts; its handler records what
// reaches it.
class FakeBackend final : public Backend {
 public:
  [[nodiscard]] panel::Handler Handler() const override {
    return [this](const Request& req) {
      std::lock_guard lock(mu_);
      passed.push_back(req.method + " " + req.target);
      if (req.target.starts_with("/") && req.target.size() > 1 && req.target[1] == '?') return page;
      return panel::writeText(404, "404 page not found");
    };
  }
  [[nodiscard]] bool LoggedIn() const override {
    auto s = Status();
    return s && s->LoggedIn;
  }
  [[nodiscard]] std::string Mode() const override { return "service"; }
  [[nodiscard]] std::string PanelAddress() const override { return "127.0.0.1:17717"; }
  [[nodiscard]] Result<qb::Status> Status() const override {
    std::lock_guard lock(mu_);
    const std::size_t i = std::min(reads_++, readings.size() - 1);
    return readings[i];
  }
  [[nodiscard]] Result<std::vector<PrinterStateEntry>> PrinterStates() const override { return states; }
  [[nodiscard]] std::size_t Reads() const {
    std::lock_guard lock(mu_);
    return reads_;
  }

  std::vector<Result<qb::Status>> readings{Fail(errors::New("weg"))};
  std::vector<PrinterStateEntry> states;
  // The answer to "/?…".
  Answer page;
  mutable std::vector<std::string> passed;

 private:
  mutable std::mutex mu_;
  mutable std::size_t reads_ = 0;
};

qb::Status Signed(bool connected, std::string team = "Noord", std::string error = "") {
  qb::Status s;
  s.LoggedIn = true;
  s.Connected = connected;
  s.TeamName = std::move(team);
  s.LastError = std::move(error);
  return s;
}

TEST(ClassifyTest, FirstMatchingRowWins) {
  qb::Status out;
  qb::Status labelled = Signed(true);
  labelled.Local = {{.Key = "net:10.0.0.9:9100", .Name = "10.0.0.9:9100", .Type = "network"},
                    {.Key = "sys:Bon", .Name = "Bon", .Type = "system"}};
  ServerPrinter kitchen;
  kitchen.ID = 7;
  kitchen.Key = "net:10.0.0.9:9100";
  kitchen.Label = "Keuken";
  labelled.Printers = {kitchen};
  const auto at = std::chrono::system_clock::now();
  const std::vector<PrinterStateEntry> paperOut = {{"net:10.0.0.9:9100", PrinterState::kPaperOut, at},
                                                   {"sys:Bon", PrinterState::kOK, at}};
  const std::vector<PrinterStateEntry> twoStopped = {{"net:10.0.0.9:9100", PrinterState::kPaperLow, at},
                                                     {"sys:Bon", PrinterState::kOffline, at},
                                                     {"sys:Label", PrinterState::kError, at}};
  const std::vector<PrinterStateEntry> fine = {{"sys:Bon", PrinterState::kPaperLow, at},
                                               {"net:10.0.0.9:9100", PrinterState::kUnknown, at}};
  // Jobs that wait for a printer: for a minute at most, or longer.
  qb::Status waiting = labelled;
  waiting.Queues = {{"sys:Bon", 2, at - std::chrono::seconds(59)}};
  qb::Status stuck = labelled;
  stuck.Queues = {{"sys:Bon", 2, at - std::chrono::seconds(59)},
                  {"net:10.0.0.9:9100", 3, at - std::chrono::seconds(61)}};
  qb::Status stuckAndStopped = stuck;
  stuckAndStopped.Queues.push_back({"sys:Bon", 1, at - std::chrono::minutes(5)});
  const struct {
    Result<qb::Status> status;
    std::vector<PrinterStateEntry> states;
    const char* word;
    const char* label;
  } rows[] = {
      {Fail(errors::New("verbinding geweigerd")), paperOut, "error", "Quillbark-service niet bereikbaar"},
      {out, paperOut, "error", "Niet ingelogd"},
      {labelled, paperOut, "warning", "Papier op: Keuken"},
      {labelled, twoStopped, "warning", "Offline: Bon (+1)"},
      {labelled, fine, "ok", "Verbonden · Noord"},
      {waiting, fine, "ok", "Verbonden · Noord"},
      {stuck, fine, "warning", "3 wachtend: Keuken"},
      {stuck, paperOut, "warning", "Papier op: Keuken"},  // the same printer once
      {stuckAndStopped, twoStopped, "warning", "Offline: Bon (+2)"},
      {Signed(true, "Noord", "oude fout"), {}, "ok", "Verbonden · Noord"},
      {Signed(false, "Noord", "server antwoordde HTTP 502"), paperOut, "error", "Geen verbinding met server"},
      {Signed(false), {}, "busy", "Verbinden…"},
  };
  for (const auto& row : rows) {
    const TrayState s = Classify(row.status, row.states, at);
    EXPECT_EQ(s.word, row.word);
    EXPECT_EQ(s.label, row.label);
    EXPECT_FALSE(TrayImage(s.word).empty());
  }
  EXPECT_TRUE(TrayImage("onbekend").empty());
  EXPECT_TRUE(TrayImage("ok").starts_with("\x89PNG"));
}

TEST(PrintLogOpenerTest, OnlyAnExistingCsvFile) {
  test::ScratchDir dir;
  std::ofstream(os::Path(dir.Text("print-log.csv"))) << "x";
  std::ofstream(os::Path(dir.Text("PRINT-LOG.CSV.exe"))) << "x";
  ASSERT_TRUE(os::CreateDirs(os::Path(dir.Text("map.csv"))));
  const struct {
    std::string path;
    bool openable;
  } cases[] = {
      {dir.Text("print-log.csv"), true},
      {dir.Text("PRINT-LOG.CSV.exe"), false},
      {dir.Text("map.csv"), false},
      {dir.Text("ontbreekt.csv"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(OpenablePrintLog(c.path), c.openable);
  }
}

class DesktopTest : public ::testing::Test {
 protected:
  DesktopTest() : backend_(std::make_shared<FakeBackend>()), desktop_(backend_, platform_, autostart_) {}

  Answer Call(const std::string& method, const std::string& target, const std::string& body = "") {
    Request req;
    req.method = method;
    req.target = target;
    req.body = body;
    return desktop_.handler()(req);
  }

  test::ScratchDir dir_;
  test::ScopedEnv program_data_{"ProgramData", dir_.Text()};
  test::FakePlatform platform_;
  test::FakeAutostart autostart_;
  std::shared_ptr<FakeBackend> backend_;
  Desktop desktop_;
};

TEST_F(DesktopTest, TheTrayFollowsTheStateAndIsTouchedOnlyWhenItChanges) {
  autostart_.on = true;
  desktop_.setupTray();
  EXPECT_EQ(platform_.icon, TrayImage("busy"));
  EXPECT_EQ(platform_.tooltip, "Quillbark");
  EXPECT_EQ(platform_.labels[kStatusItem], "Quillbark wordt gestart…");
  EXPECT_TRUE(platform_.checked[kAutostartItem]);
  ASSERT_EQ(platform_.tray.menu.size(), 9U);
  EXPECT_FALSE(platform_.tray.menu[0].enabled);
  EXPECT_EQ(platform_.tray.menu[8].label, "Quillbark afsluiten");

  // At last a newer version is on offer: the tooltip says so.
  qb::Status newer = Signed(true, "Zuid");
  newer.Update = UpdateNotice{.Version = "0.2.2", .URL = "https://x.example/q.msi", .Install = ""};
  backend_->readings = {Signed(false),        Signed(false),        Signed(true), Signed(true),
                        Signed(true, "Zuid"), Signed(true, "Zuid"), newer};
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread watcher([this, c = ctx] { desktop_.watchStatus(c, 5ms); });
  EXPECT_TRUE(test::Eventually([this] { return backend_->Reads() >= 8; }));
  cancel();
  watcher.join();
  // Verbinden…, Verbonden · Noord, Verbonden · Zuid, the update: four changes.
  EXPECT_EQ(platform_.TrayUpdates(), 4);
  EXPECT_EQ(platform_.icon, TrayImage("ok"));
  EXPECT_EQ(platform_.tooltip, "Quillbark — Verbonden · Zuid\nNieuwe versie 0.2.2 beschikbaar");
  EXPECT_EQ(platform_.labels[kStatusItem], "Verbonden · Zuid");

  // Without a tray the log says how to reach the window, once the tray has
  // had the time to come.
  EXPECT_EQ(platform_.tray.no_tray_wait, kNoTrayWait);
  test::LogCapture log;
  platform_.tray.on_no_tray();
  EXPECT_THAT(log.Messages(), ElementsAre(NoTrayLine("127.0.0.1:17717")));
}

TEST_F(DesktopTest, MenuActions) {
  desktop_.setupTray();
  // The admin page needs a server address: without one a dialog says why.
  backend_->readings = {Signed(true)};
  desktop_.openAdminPage();
  qb::Status not_web = Signed(true);
  not_web.ServerURL = "/usr/bin/xterm";
  backend_->readings = {not_web};
  desktop_.openAdminPage();  // never a program or a file
  backend_->readings = {Fail(errors::New("verbinding geweigerd"))};
  desktop_.openAdminPage();
  // Without a browser the dialog names the address and copies it.
  qb::Status with_server = Signed(true);
  with_server.ServerURL = "https://print.example.nl";
  backend_->readings = {with_server};
  platform_.open_fails = true;
  platform_.answer = 0;  // "Kopiëren"
  desktop_.openAdminPage();
  EXPECT_EQ(platform_.clipboard, "https://print.example.nl/admin");
  // The status hides an address's password: the link leaves the whole
  // user part out, and the browser asks.
  platform_.open_fails = false;
  with_server.ServerURL = "https://kassa:***@print.example.nl";
  backend_->readings = {with_server};
  desktop_.openAdminPage();

  // The print log: only this machine's own, whatever path an answer names.
  qb::Status s = Signed(true);
  s.PrintLogPath = dir_.Text("elders.csv");
  std::ofstream(os::Path(s.PrintLogPath)) << "x";
  backend_->readings = {s};
  desktop_.showPrintLog();  // not printed yet here
  const std::string own = PrintLogToOpen();
  EXPECT_EQ(own, os::PathText(os::Path(dir_.Text()) / "Quillbark" / "logs" / "print-log.csv"));
  ASSERT_TRUE(os::CreateDirs(os::Path(own).parent_path()));
  std::ofstream(os::Path(own)) << "x";
  desktop_.showPrintLog();
  // Nothing for its type, and the dialog closed without copying.
  platform_.open_fails = true;
  platform_.answer = 1;  // "Sluiten"
  platform_.clipboard.clear();
  desktop_.showPrintLog();
  EXPECT_EQ(platform_.clipboard, "");

  // Autostart refused: the check goes back and the reason is shown.
  autostart_.fails = true;
  platform_.checked[kAutostartItem] = true;  // the platform's flip
  desktop_.switchAutostart(true);
  EXPECT_FALSE(platform_.checked[kAutostartItem]);

  const std::string question =
      "question Quillbark afsluiten? | Zolang Quillbark niet draait, worden er op deze computer geen bonnen "
      "geprint. | Afsluiten,Annuleren | default 1";
  platform_.answer = 1;
  desktop_.askQuit();
  platform_.answer = 0;
  desktop_.askQuit();

  const CopyOffer admin = OpenFailedOffer("https://print.example.nl/admin", Error::Typed(NoApplication{}, "x"));
  const CopyOffer log = OpenFailedOffer(own, Error::Typed(NoApplication{}, "x"));
  EXPECT_THAT(platform_.Events(),
              ElementsAre("error Beheerpaneel | er is nog geen printserver bekend: log eerst in",
                          "error Beheerpaneel | er is nog geen printserver bekend: log eerst in",
                          "error Beheerpaneel | verbinding geweigerd", "open https://print.example.nl/admin",
                          "question Beheerpaneel | " + admin.message + " | Kopiëren,Sluiten | default 0",
                          "open https://print.example.nl/admin",
                          "error Printlog | er is nog niets geprint op deze computer", "open " + own, "open " + own,
                          "question Printlog | " + log.message + " | Kopiëren,Sluiten | default 0", "refresh",
                          "error Starten bij inloggen | autostart: write autostart entry: geen toegang", question,
                          question, "quit"));
}

TEST(OpenFailedOfferTest, NamesWhatToOpenAndCopiesIt) {
  const Error none = Error::Typed(NoApplication{}, "kan x niet openen: geen programma");
  const Error other = errors::New("kan x niet openen: toegang geweigerd");
  const std::string log = os::PathText(os::Path("logs") / "print-log.csv");
  const struct {
    std::string what;
    Error why;
    const char* title;
    std::string message;
  } rows[] = {
      {"https://print.example.nl/admin", none, "Beheerpaneel",
       "Er is geen browser ingesteld om het beheerpaneel te openen. Open dit adres zelf in een browser:\n\n"
       "https://print.example.nl/admin"},
      {"http://10.0.0.2/admin", other, "Beheerpaneel",
       "Het beheerpaneel kon niet in een browser geopend worden. Open dit adres zelf in een browser:\n\n"
       "http://10.0.0.2/admin"},
      {log, none, "Printlog",
       "Er is geen programma ingesteld om het printlog te openen. Open dit bestand zelf, bijvoorbeeld met een "
       "spreadsheet- of tekstprogramma:\n\n" +
           log},
      {log, other, "Printlog",
       "Het printlog kon niet geopend worden. Open dit bestand zelf, bijvoorbeeld met een spreadsheet- of "
       "tekstprogramma:\n\n" +
           log},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what + " | " + row.why.Message());
    const CopyOffer offer = OpenFailedOffer(row.what, row.why);
    EXPECT_EQ(offer.title, row.title);
    EXPECT_EQ(offer.message, row.message);
    EXPECT_EQ(offer.text, row.what);
  }
}

TEST(NoTrayLineTest, NamesTheWaysToTheWindow) {
  const std::string start =
      "geen systeemvak gevonden: het pictogram van Quillbark is niet te zien (het verschijnt zodra er een "
      "systeemvak is); open het venster door Quillbark nog eens te starten";
  EXPECT_EQ(NoTrayLine("127.0.0.1:17717"), start + " of ga in een browser naar http://127.0.0.1:17717");
  EXPECT_EQ(NoTrayLine("off"), start);
  EXPECT_EQ(NoTrayLine(""), start);
}

TEST_F(DesktopTest, DesktopRoutes) {
  desktop_.setupTray();
  const Answer info = Call("GET", "/desktop/info");
  EXPECT_EQ(info.body, "{\"autostart\":false,\"autostart_supported\":true,\"desktop\":true,\"mode\":\"service\"}\n");
  const Answer head = Call("HEAD", "/desktop/info");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");

  EXPECT_EQ(Call("POST", "/desktop/copy", R"({"text":"4711"})").body, "{\"ok\":true}\n");
  EXPECT_EQ(platform_.clipboard, "4711");
  EXPECT_EQ(Call("POST", "/desktop/copy", "kapot").status, 200);
  EXPECT_EQ(platform_.clipboard, "");

  struct {
    std::string body;
    int status;
  } opens[] = {{R"({"url":"https://print.example.nl/admin"})", 200},
               {R"({"url":"http://10.0.0.2/admin"})", 200},
               {R"({"url":"HTTPS://print.example.nl"})", 422},
               {R"({"url":"file:///etc/passwd"})", 422},
               {R"({"url":"mailto:a@b.nl"})", 422},
               {"", 422}};
  for (const auto& o : opens) {
    SCOPED_TRACE(o.body);
    const Answer a = Call("POST", "/desktop/open", o.body);
    EXPECT_EQ(a.status, o.status);
    if (o.status == 422) {
      EXPECT_EQ(a.body, "{\"error\":\"ongeldige URL\"}\n");
    }
  }

  // A path in the request or in the status is never opened.
  qb::Status hostile = Signed(true);
  hostile.PrintLogPath = R"(\\aanvaller\share\x.csv)";
  backend_->readings = {hostile};
  EXPECT_EQ(Call("POST", "/desktop/open-file", R"({"path":"C:\\Windows\\notepad.exe"})").body,
            "{\"error\":\"er is nog niets geprint op deze computer\"}\n");

  // An opener that fails is told in a dialog that offers the address or
  // the file to copy.
  platform_.open_fails = true;
  platform_.ClearEvents();
  EXPECT_EQ(Call("POST", "/desktop/open", R"({"url":"https://print.example.nl/admin"})").status, 200);
  const std::string log = PrintLogToOpen();
  ASSERT_TRUE(os::CreateDirs(os::Path(log).parent_path()));
  std::ofstream(os::Path(log)) << "x";
  EXPECT_EQ(Call("POST", "/desktop/open-file", "{}").status, 200);
  EXPECT_THAT(platform_.Events(),
              ElementsAre("open https://print.example.nl/admin", HasSubstr("question Beheerpaneel | "), "open " + log,
                          HasSubstr("question Printlog | ")));

  platform_.ClearEvents();
  EXPECT_EQ(Call("POST", "/desktop/autostart", R"({"enabled":true})").body, "{\"ok\":true}\n");
  EXPECT_TRUE(autostart_.on);
  EXPECT_TRUE(platform_.checked[kAutostartItem]);
  EXPECT_THAT(Call("GET", "/desktop/info").body, HasSubstr("\"autostart\":true"));
  EXPECT_EQ(Call("POST", "/desktop/autostart", "kapot").status, 200);  // off
  EXPECT_FALSE(autostart_.on);
  autostart_.fails = true;
  const Answer refused = Call("POST", "/desktop/autostart", R"({"enabled":true})");
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body, "{\"error\":\"autostart: write autostart entry: geen toegang\"}\n");
  EXPECT_FALSE(platform_.checked[kAutostartItem]);

  // The page comes with the marker that tells it where it is; an answer
  // that is not the page comes unchanged.
  backend_->page = panel::writeText(200, "<!DOCTYPE html>\n<html lang=\"nl\">\n<head>");
  EXPECT_EQ(Call("GET", "/?launch=1").body, "<!DOCTYPE html>\n<html data-window=\"desktop\" lang=\"nl\">\n<head>\n");
  // A page from the service carries its length, which then counts the
  // marker too.
  backend_->page.Set("Content-Length", std::to_string(backend_->page.body.size()));
  const Answer proxied = Call("GET", "/?launch=2");
  EXPECT_EQ(proxied.Header("Content-Length"), std::to_string(proxied.body.size()));
  EXPECT_THAT(proxied.body, HasSubstr("data-window"));
  backend_->page = panel::writeText(502, "<html>");
  EXPECT_EQ(Call("GET", "/?x").body, "<html>\n");
  EXPECT_EQ(Call("HEAD", "/?x").body, "<html>\n");

  // Everything else reaches the backend unchanged.
  Call("GET", "/desktop/copy");
  Call("POST", "/desktop/onbekend");
  Call("GET", "/api/status");
  Call("POST", "/api/logout", "{}");
  EXPECT_THAT(backend_->passed,
              ElementsAre("GET /?launch=1", "GET /?launch=2", "GET /?x", "HEAD /?x", "GET /desktop/copy",
                          "POST /desktop/onbekend", "GET /api/status", "POST /api/logout"));
}

// The start-up against the fake platform, with an embedded runtime whose
// panel server is switched off.
class RunDesktopTest : public ::testing::Test {
 protected:
  // Each start in a data folder of its own: an embedded runtime holds its
  // folder until the process ends.
  int Start(const std::vector<std::string>& args, bool signed_in, test::FakePlatform& platform) {
    ++starts_;
    std::filesystem::create_directories(os::Path(ConfigPath()).parent_path());
    std::ofstream(os::Path(ConfigPath()))
        << R"({"ui_addr":"off")" << (signed_in ? R"(,"server_url":"http://127.0.0.1:9","token":"t")" : "") << "}";
    return RunDesktop(args, ConfigPath(), platform, autostart_);
  }
  int Start(const std::vector<std::string>& args, bool signed_in) { return Start(args, signed_in, platform_); }
  std::string ConfigPath() const { return dir_.Text(std::to_string(starts_) + "/config.json"); }

  int starts_ = 0;
  test::LogCapture log_;
  test::ScratchDir dir_;
  test::ScopedEnv program_data_{"ProgramData", dir_.Text()};
  test::FakePlatform platform_;
  test::FakeAutostart autostart_;
};

TEST_F(RunDesktopTest, TheWindowIsHiddenOnlyWhenAskedAndSignedIn) {
  const struct {
    std::vector<std::string> args;
    bool signed_in;
    bool hidden;
  } cases[] = {
      {{"--hidden"}, true, true},  {{"--hidden"}, false, false},
      {{"--Hidden"}, true, false}, {{"-hidden"}, true, false},
      {{}, true, false},           {{"--iets", "--hidden"}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + (c.signed_in ? " signed in" : ""));
    test::FakePlatform platform;
    ASSERT_EQ(Start(c.args, c.signed_in, platform), 0);
    EXPECT_EQ(platform.window.hidden, c.hidden);
    EXPECT_EQ(platform.window.title, "Quillbark");
    EXPECT_EQ(platform.window.width, 520);
    EXPECT_EQ(platform.window.min_height, 480);
    EXPECT_EQ(platform.app.icon_png, TrayImage("ok"));
    // Closing hides the window and is cancelled.
    EXPECT_TRUE(platform.window.on_closing());
    EXPECT_EQ(platform.Events().back(), "hide");
    DetachLogFileForTest();
  }
}

TEST_F(RunDesktopTest, ASecondLaunchAndAFatalStart) {
  platform_.another_instance = true;
  EXPECT_EQ(Start({}, true), 0);
  EXPECT_EQ(platform_.window.title, "");  // no window, no tray
  EXPECT_TRUE(platform_.tray.menu.empty());
  // Nor an agent of its own, which could take a job and end with it.
  EXPECT_EQ(log_.Text().find("gestart"), std::string::npos) << log_.Text();
  DetachLogFileForTest();

  platform_.another_instance = false;
  std::ofstream(os::Path(ConfigPath())) << "{kapot";
  EXPECT_EQ(RunDesktop({}, ConfigPath(), platform_, autostart_), 1);
  // The reason is in the agent log too, for a start that nobody watched.
  const std::string logged = test::ReadAll(os::Path(dir_.Text()) / "Quillbark" / "logs" / "quillbark-agent.log");
  EXPECT_NE(logged.find(" config " + ConfigPath() + " is ongeldig: "), std::string::npos) << logged;
}

TEST_F(RunDesktopTest, HelpAndVersionNeedNoApplication) {
  const struct {
    std::vector<std::string> args;
    std::vector<const char*> shown;
  } cases[] = {
      {{"--help"}, {"--hidden", "--help", "--version", "Gebruik:"}},
      {{"--hidden", "-h"}, {"--hidden", "--help", "--version"}},
      {{"--version"}, {"quillbark "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    test::FakePlatform platform;
    EXPECT_EQ(RunDesktop(c.args, dir_.Text("ontbreekt/config.json"), platform, autostart_), 0);
    EXPECT_EQ(platform.app.id, "");  // no application, no display
    const auto events = platform.Events();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_TRUE(events[0].starts_with("print "));
    for (const char* word : c.shown) EXPECT_THAT(events[0], HasSubstr(word));
  }
}

TEST_F(RunDesktopTest, AStopQuitsAndWaitsForTheAgent) {
  auto [stop, request_stop] = WithCancel(Context::Background());
  platform_.run_body = [&request_stop] { request_stop(); };
  ++starts_;
  std::filesystem::create_directories(os::Path(ConfigPath()).parent_path());
  std::ofstream(os::Path(ConfigPath())) << R"({"ui_addr":"off","server_url":"http://127.0.0.1:9","token":"t"})";
  EXPECT_EQ(RunDesktop({"--hidden"}, ConfigPath(), platform_, autostart_, stop), 0);
  EXPECT_THAT(platform_.Events(), ::testing::Contains("quit"));
  // The agent has stopped, as the headless host's does, before the return.
  const std::string logged = log_.Text();
  EXPECT_NE(logged.find("Quillbark Agent gestopt"), std::string::npos) << logged;
  DetachLogFileForTest();
}

TEST_F(RunDesktopTest, TheSecondLaunchShowsTheWindowAndTheWatcherStartsWithTheLoop) {
  platform_.run_body = [this] {
    platform_.app.on_second_launch();
    // The watcher's first reading replaces the starting state at once.
    (void)test::Eventually([this] { return platform_.TrayUpdates() != 0; }, 5s);
  };
  ASSERT_EQ(Start({}, false), 0);
  const auto events = platform_.Events();
  EXPECT_NE(std::find(events.begin(), events.end(), "show"), events.end());
  EXPECT_EQ(platform_.labels[kStatusItem], "Niet ingelogd");
  EXPECT_EQ(platform_.icon, TrayImage("error"));
  DetachLogFileForTest();
}

}  // namespace
}  // namespace qb::desktop
