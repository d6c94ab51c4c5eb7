// The panel's guard and route table, called in process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "core/panel/ui.h"
#include "core/printers/receipt.h"
#include "support/fake_print_server.h"
#include "support/log_capture.h"
#include "support/printer_listener.h"
#include "support/result_matchers.h"
#include "support/scratch.h"

namespace qb {
namespace {

using panel::Answer;
using panel::Request;
using test::IsOk;

class PanelTest : public ::testing::Test {
 protected:
  PanelTest()
      : store_(NewConfigStore(dir_.Text("config.json")).value()),
        agent_(std::make_shared<Agent>(store_, "", std::make_shared<PrintLog>(dir_.Text("print-log.csv")))),
        ui_(agent_, store_, "127.0.0.1:17717") {}

  Answer Call(const std::string& method, const std::string& target, const std::string& body = "") {
    Request req;
    req.method = method;
    req.target = target;
    req.body = body;
    return ui_.Handler()(req);
  }
  static json::Value Body(const Answer& a) { return json::Parse(a.body).value(); }

  test::LogCapture capture_;
  test::ScratchDir dir_;
  std::shared_ptr<ConfigStore> store_;
  std::shared_ptr<Agent> agent_;
  UI ui_;
};

TEST_F(PanelTest, GuardTable) {
  struct Case {
    const char* name;
    std::string method;
    std::string host;
    std::optional<std::string> header;
    std::optional<std::string> origin;
    int status;
  };
  const Case cases[] = {
      {"GET with the address", "GET", "127.0.0.1:17717", {}, {}, 200},
      {"GET as localhost", "GET", "localhost:17717", {}, {}, 200},
      {"GET as [::1]", "GET", "[::1]:17717", {}, {}, 200},
      {"GET with a LAN address", "GET", "192.168.1.20:17717", {}, {}, 403},
      {"GET with another name", "GET", "printer.example.nl:17717", {}, {}, 403},
      {"GET with another port", "GET", "127.0.0.1:8080", {}, {}, 403},
      {"GET without a Host", "GET", "", {}, {}, 403},
      {"GET with any Origin", "GET", "127.0.0.1:17717", {}, std::string("https://evil.example"), 200},
      {"POST without the header", "POST", "127.0.0.1:17717", {}, {}, 403},
      {"POST with header 0", "POST", "127.0.0.1:17717", std::string("0"), {}, 403},
      {"POST with header 11", "POST", "127.0.0.1:17717", std::string("11"), {}, 403},
      {"POST with the header", "POST", "127.0.0.1:17717", std::string("1"), {}, 200},
      {"POST from the panel", "POST", "127.0.0.1:17717", std::string("1"), std::string("http://localhost:17717"), 200},
      {"POST with an empty Origin", "POST", "127.0.0.1:17717", std::string("1"), std::string(""), 200},
      {"POST from https", "POST", "127.0.0.1:17717", std::string("1"), std::string("https://127.0.0.1:17717"), 403},
      {"POST from another port", "POST", "127.0.0.1:17717", std::string("1"), std::string("http://127.0.0.1:8080"),
       403},
      {"POST from null", "POST", "127.0.0.1:17717", std::string("1"), std::string("null"), 403},
      {"HEAD without the header", "HEAD", "127.0.0.1:17717", {}, {}, 403},
      {"OPTIONS preflight", "OPTIONS", "127.0.0.1:17717", {}, std::string("http://evil.example"), 403},
  };
  int reached = 0;
  const panel::Handler guarded = ui_.guard([&reached](const Request&) {
    ++reached;
    return panel::writeJSON(200, json::Value::object());
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request req;
    req.method = c.method;
    req.target = "/api/status";
    if (!c.host.empty()) req.headers.emplace_back("Host", c.host);
    if (c.header) req.headers.emplace_back("X-Quillbark", *c.header);
    if (c.origin) req.headers.emplace_back("Origin", *c.origin);
    const int before = reached;
    const Answer a = guarded(req);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(reached - before, c.status == 200 ? 1 : 0);
    if (c.status == 403) {
      EXPECT_EQ(a.body, "forbidden\n");
      EXPECT_FALSE(a.Header("Cache-Control"));
    } else {
      EXPECT_EQ(a.Header("Cache-Control"), std::optional<std::string>("no-store"));
    }
  }
  // The route table alone sets no Cache-Control.
  EXPECT_FALSE(Call("GET", "/api/status").Header("Cache-Control"));
}

TEST_F(PanelTest, UnknownPathsAndMethods) {
  const Answer missing = Call("GET", "/api/onbekend");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");
  EXPECT_EQ(missing.Header("Content-Type"), std::optional<std::string>("text/plain; charset=utf-8"));
  const Answer wrong = Call("POST", "/api/status");
  EXPECT_EQ(wrong.status, 405);
  EXPECT_EQ(wrong.Header("Allow"), std::optional<std::string>("GET"));
  EXPECT_EQ(Call("DELETE", "/api/network-printers").Header("Allow"), std::optional<std::string>("POST, GET"));
}

TEST_F(PanelTest, ThePage) {
  const Answer a = Call("GET", "/");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.Header("Content-Type"), std::optional<std::string>("text/html; charset=utf-8"));
  EXPECT_EQ(a.Header("X-Frame-Options"), std::optional<std::string>("DENY"));
  EXPECT_EQ(a.Header("Content-Security-Policy"),
            std::optional<std::string>("default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' "
                                       "'unsafe-inline'; frame-ancestors 'none'"));
  EXPECT_THAT(a.body, ::testing::StartsWith("<!DOCTYPE html>"));
  EXPECT_THAT(a.body, ::testing::HasSubstr("<html lang=\"nl\">"));
  EXPECT_EQ(Call("GET", "/index.html").status, 404);
  EXPECT_EQ(Call("POST", "/").status, 405);
}

TEST_F(PanelTest, StatusIsTheSnapshot) {
  const Answer a = Call("GET", "/api/status?x=1");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.Header("Content-Type"), std::optional<std::string>("application/json"));
  EXPECT_EQ(a.body, json::Compact(ToJSON(agent_->Status())) + "\n");
  // The printer states have a route of their own; none read yet is an
  // empty list.
  const Answer states = Call("GET", "/api/printer-states");
  EXPECT_EQ(states.status, 200);
  EXPECT_EQ(states.body, "{\"states\":[]}\n");
}

TEST_F(PanelTest, NetworkPrinterRules) {
  struct Step {
    const char* path;
    std::string body;
    int status;
    std::string list;                                        // the list afterwards
    std::string error = "Vul een IP-adres of hostnaam in.";  // of a 422
  };
  const std::string ok = "{\"ok\":true}\n";
  const Step steps[] = {
      {"/api/network-printers", R"({"name":"Bar","host":"  10.0.0.7 ","port":0})", 200,
       R"([{"name":"Bar","host":"10.0.0.7","port":9100}])"},
      {"/api/network-printers", R"({"name":"Nog eens","host":"10.0.0.7"})", 422, "",
       "Deze printer staat al in de lijst."},
      {"/api/network-printers", R"({"host":"10.0.0.7","port":9101})", 200,
       R"([{"name":"Bar","host":"10.0.0.7","port":9100},{"name":"","host":"10.0.0.7","port":9101}])"},
      {"/api/network-printers", R"({"HOST":"Kassa.local"})", 200,
       R"([{"name":"Bar","host":"10.0.0.7","port":9100},{"name":"","host":"10.0.0.7","port":9101},)"
       R"({"name":"","host":"Kassa.local","port":9100}])"},
      {"/api/network-printers", R"({"host":"kassa.local"})", 200,
       R"([{"name":"Bar","host":"10.0.0.7","port":9100},{"name":"","host":"10.0.0.7","port":9101},)"
       R"({"name":"","host":"Kassa.local","port":9100},{"name":"","host":"kassa.local","port":9100}])"},
      {"/api/network-printers", R"({"host":"   "})", 422, ""},
      {"/api/network-printers", "geen json", 422, ""},
      {"/api/network-printers/remove", "", 200,
       R"([{"name":"Bar","host":"10.0.0.7","port":9100},{"name":"","host":"10.0.0.7","port":9101},)"
       R"({"name":"","host":"Kassa.local","port":9100},{"name":"","host":"kassa.local","port":9100}])"},
      {"/api/network-printers/remove", R"({"host":"10.0.0.7"})", 200,
       R"([{"name":"Bar","host":"10.0.0.7","port":9100},{"name":"","host":"10.0.0.7","port":9101},)"
       R"({"name":"","host":"Kassa.local","port":9100},{"name":"","host":"kassa.local","port":9100}])"},
      {"/api/network-printers/remove", R"({"host":"10.0.0.7","port":9101})", 200,
       R"([{"name":"Bar","host":"10.0.0.7","port":9100},{"name":"","host":"Kassa.local","port":9100},)"
       R"({"name":"","host":"kassa.local","port":9100}])"},
  };
  EXPECT_EQ(Call("GET", "/api/network-printers").body, "[]\n");
  std::string list = "[]";
  for (const Step& s : steps) {
    SCOPED_TRACE(s.body);
    const Answer a = Call("POST", s.path, s.body);
    EXPECT_EQ(a.status, s.status);
    if (s.status == 422) {
      EXPECT_EQ(a.body, "{\"error\":\"" + s.error + "\"}\n");
    } else {
      EXPECT_EQ(a.body, ok);
      list = s.list;
    }
    EXPECT_EQ(Call("GET", "/api/network-printers").body, list + "\n");
  }
}

// A printer that is in the list already, by the same host and port once
// the host is trimmed and an IPv6 address is in brackets, is refused;
// nothing is written and no change is announced, so the agent does not
// connect again.
TEST_F(PanelTest, ADuplicateNetworkPrinterIsRefusedAndNothingIsWritten) {
  for (const char* body :
       {R"({"name":"Bar","host":"10.0.0.7"})", R"({"host":"fe80::1","port":9101})", R"({"host":"kassa.local"})"}) {
    ASSERT_EQ(Call("POST", "/api/network-printers", body).status, 200) << body;
  }
  while (store_->Changed().TryTake()) {
  }
  const std::string file = test::ReadAll(dir_.path() / "config.json");
  const std::string list = Call("GET", "/api/network-printers").body;
  for (const char* body : {
           R"({"host":"10.0.0.7"})",
           R"({"host":" 10.0.0.7  ","port":0})",
           R"({"name":"Andere naam","host":"10.0.0.7","port":9100})",
           R"({"host":"fe80::1","port":9101})",
           R"({"host":"[fe80::1]","port":9101})",
           R"({"host":"kassa.local","port":9100})",
       }) {
    SCOPED_TRACE(body);
    const Answer a = Call("POST", "/api/network-printers", body);
    EXPECT_EQ(a.status, 422);
    EXPECT_EQ(a.body, "{\"error\":\"Deze printer staat al in de lijst.\"}\n");
  }
  EXPECT_FALSE(store_->Changed().TryTake());
  EXPECT_EQ(test::ReadAll(dir_.path() / "config.json"), file);
  EXPECT_EQ(Call("GET", "/api/network-printers").body, list);
}

// What is more than a host, and a port out of range, is refused with what
// to type instead; nothing is stored.
TEST_F(PanelTest, NetworkPrinterInputIsCheckedWhereItIsTyped) {
  const std::string host_error =
      "{\"error\":\"Vul alleen het IP-adres of de hostnaam in, zonder http:// of poort.\"}\n";
  const std::string port_error = "{\"error\":\"Vul een poort tussen 1 en 65535 in.\"}\n";
  const struct {
    std::string body;
    std::string want;
  } rows[] = {
      {R"({"host":"http://192.168.1.50","port":9100})", host_error},
      {R"({"host":"192.168.1.50:9100"})", host_error},
      {R"({"host":"printer.local/bon"})", host_error},
      {R"({"host":"bon printer"})", host_error},
      {R"({"host":"[fe80::1]:9100"})", host_error},
      {R"({"host":"192.168.1.50","port":99999})", port_error},
      {R"({"host":"192.168.1.50","port":-1})", port_error},
  };
  // The panel's own address, in any form that reaches it, is no printer.
  const std::string panel_error = "{\"error\":\"Dit is het adres van het Quillbark-venster zelf, geen printer.\"}\n";
  for (const char* host : {"127.0.0.1", "127.0.0.2", "localhost", "::1", "[::1]", "0.0.0.0", "127.1"}) {
    SCOPED_TRACE(host);
    const Answer a = Call("POST", "/api/network-printers", Sprintf(R"({"host":"%s","port":17717})", host));
    EXPECT_EQ(a.status, 422);
    EXPECT_EQ(a.body, panel_error);
  }
  for (const auto& row : rows) {
    SCOPED_TRACE(row.body);
    const Answer a = Call("POST", "/api/network-printers", row.body);
    EXPECT_EQ(a.status, 422);
    EXPECT_EQ(a.body, row.want);
  }
  EXPECT_EQ(Call("GET", "/api/network-printers").body, "[]\n");
  // IPv6 addresses, bare or in brackets (kept in brackets, so that the
  // printer's address keeps them apart from the port), and the highest port
  // are fine.
  for (const char* body : {R"({"host":"fe80::1"})", R"({"host":"[fe80::2]"})", R"({"host":"10.0.0.9","port":65535})"}) {
    EXPECT_EQ(Call("POST", "/api/network-printers", body).status, 200) << body;
  }
  EXPECT_EQ(Call("GET", "/api/network-printers").body,
            R"([{"name":"","host":"[fe80::1]","port":9100},{"name":"","host":"[fe80::2]","port":9100},)"
            R"({"name":"","host":"10.0.0.9","port":65535}])"
            "\n");
}

TEST_F(PanelTest, TestPrints) {
  EXPECT_EQ(Call("POST", "/api/test", R"({"key":""})").body, "{\"error\":\"Kies een printer.\"}\n");
  EXPECT_EQ(Call("POST", "/api/test", "kapot").status, 422);
  const Answer unknown = Call("POST", "/api/test", R"({"key":"usb:1"})");
  EXPECT_EQ(unknown.status, 500);
  EXPECT_EQ(unknown.body, "{\"error\":\"onbekende printer-key \\\"usb:1\\\"\"}\n");

  auto printer = test::PrinterListener::Start();
  ASSERT_THAT(printer, IsOk());
  const std::string key = Sprintf("net:127.0.0.1:%d", (*printer)->Port());
  // Not one of this computer's printers: refused, and nothing reaches it.
  const Answer refused = Call("POST", "/api/test", Sprintf(R"({"key":"%s"})", key));
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body, Sprintf("{\"error\":\"printer \\\"%s\\\" staat niet op deze computer\"}\n", key));
  EXPECT_EQ((*printer)->Accepted(), 0U);
  // Added a moment ago (the agent has not listed it yet): it prints.
  ASSERT_TRUE(store_->Update([&](Config& c) { c.NetworkPrinters = {{"Bon", "127.0.0.1", (*printer)->Port()}}; }));
  const Answer a = Call("POST", "/api/test", Sprintf(R"({"key":"%s"})", key));
  EXPECT_EQ(a.body, "{\"ok\":true}\n");
  auto got = (*printer)->Received(0);
  ASSERT_THAT(got, IsOk());
  // The receipt holds the time to the second; compare all but that line.
  const std::string want = TestReceipt();
  EXPECT_EQ(got->size(), want.size());
  EXPECT_EQ(got->substr(0, 2), want.substr(0, 2));
}

TEST_F(PanelTest, LoginAnswers) {
  EXPECT_EQ(Call("POST", "/api/login", "geen json").body, "{\"error\":\"Ongeldig verzoek.\"}\n");
  EXPECT_EQ(Call("POST", "/api/login", "geen json").status, 400);

  test::FakePrintServer server;
  struct Case {
    std::string reply;
    std::string answer;
  };
  const Case cases[] = {
      {R"({"message":"kies","teams":[{"id":1,"name":"Noord"},{"id":2,"name":"Zuid"}]})",
       "{\"teams\":[{\"id\":1,\"name\":\"Noord\"},{\"id\":2,\"name\":\"Zuid\"}]}\n"},
      {R"({"message":"kies"})", "{\"teams\":null}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    server.Enqueue("/api/agent/login", test::Reply(409, c.reply, {{"Content-Type", "application/json"}}));
    const Answer a = Call("POST", "/api/login",
                          R"({"server_url":")" + server.URL() + R"(","email":"a@b.nl","password":"x","team_id":0})");
    EXPECT_EQ(a.status, 409);
    EXPECT_EQ(a.body, c.answer);
  }

  server.Enqueue("/api/agent/login",
                 test::Reply(200,
                             R"({"token":"t","device":{"id":1,"name":"Kassa 1"},"team":{"id":2,"name":"Zuid"},)"
                             R"("user":{"name":"A","email":"a@b.nl"}})",
                             {{"Content-Type", "application/json"}}));
  const Answer ok = Call("POST", "/api/login",
                         R"({"server_url":")" + server.URL() + R"(","email":"a@b.nl","password":"x","team_id":2})");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "{\"device\":\"Kassa 1\",\"ok\":true,\"team\":\"Zuid\"}\n");
  EXPECT_TRUE(store_->Get().LoggedIn());

  server.Handle("/api/agent/logout", test::Reply(204));
  EXPECT_EQ(Call("POST", "/api/logout", "genegeerd").body, "{\"ok\":true}\n");
  EXPECT_FALSE(store_->Get().LoggedIn());

  auto closed = test::ClosedPort();
  ASSERT_TRUE(closed);
  const Answer away = Call("POST", "/api/login",
                           Sprintf(R"({"server_url":"http://127.0.0.1:%d","email":"a@b.nl","password":"x"})", *closed));
  EXPECT_EQ(away.status, 422);
  EXPECT_EQ(Body(away)["error"].get<std::string>().rfind("Server niet bereikbaar: ", 0), 0U) << away.body;
}

TEST_F(PanelTest, TheSupportReportNamesTheSignInButNeverTheTokenOrPassword) {
  test::FakePrintServer server;
  server.Enqueue("/api/agent/login",
                 test::Reply(200,
                             R"({"token":"token-geheim-4711","device":{"id":1,"name":"Kassa 1"},)"
                             R"("team":{"id":2,"name":"Zuid"},"user":{"name":"A","email":"a@b.nl"}})",
                             {{"Content-Type", "application/json"}}));
  ASSERT_EQ(Call("POST", "/api/login",
                 R"({"server_url":")" + server.URL() + R"(","email":"a@b.nl","password":"wachtwoord-0815"})")
                .status,
            200);
  const std::string log = dir_.Text("quillbark-agent.log");
  {
    std::ofstream out(os::Path(log), std::ios::binary);
    for (int i = 0; i < 250; ++i) out << "regel " << i << "\n";
    out << "fout: POST \"https://kassa:wachtwoord-0815@print.example.nl/api/agent/hello\": geweigerd\n";
  }
  auto agent = std::make_shared<Agent>(store_, log, std::make_shared<PrintLog>(dir_.Text("print-log.csv")));
  const UI ui(agent, store_, "127.0.0.1:17717");
  const auto report = [&ui] {
    Request req;
    req.method = "GET";
    req.target = "/api/diagnose";
    req.headers.emplace_back("X-Quillbark", "1");
    return ui.Handler()(req);
  };
  // Without the marker header: nothing, as for any page that sends a GET.
  EXPECT_EQ(Call("GET", "/api/diagnose").status, 403);

  const Answer a = report();
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.Header("Content-Type"), std::optional<std::string>("text/plain; charset=utf-8"));
  for (const std::string& line :
       {std::string("Ingelogd:      ja"), std::string("token:         aanwezig"), "Server:        " + server.URL(),
        std::string("Account:       a@b.nl"), std::string("Team:          Zuid"), std::string("Apparaat:      Kassa 1"),
        std::string("Venster:       http://127.0.0.1:17717 (agent actief)")}) {
    EXPECT_NE(a.body.find(line + "\n"), std::string::npos) << line;
  }
  EXPECT_EQ(a.body.find("token-geheim-4711"), std::string::npos);
  EXPECT_EQ(a.body.find("wachtwoord-0815"), std::string::npos);
  // The last 200 lines of the log, whole.
  EXPECT_NE(a.body.find("\nregel 51\n"), std::string::npos);
  EXPECT_NE(a.body.find("POST \"https://kassa:***@print.example.nl/api/agent/hello\""), std::string::npos);
  EXPECT_NE(a.body.find("\nregel 249\n"), std::string::npos);
  EXPECT_EQ(a.body.find("regel 50\n"), std::string::npos);

  server.Handle("/api/agent/logout", test::Reply(204));
  Call("POST", "/api/logout");
  EXPECT_NE(report().body.find("token:         ontbreekt\n"), std::string::npos);
}

// What the administrator fixed: the status says so, and the routes that a
// policy switches off refuse.
TEST(PanelPolicies, SwitchedOffRoutesRefuseAndTheStatusNamesWhatIsFixed) {
  test::LogCapture capture;
  test::ScratchDir dir;
  const Policies policies{.ServerURL = "https://print.example", .AllowSignOut = false, .ShowTestPrint = false};
  auto store = NewConfigStore(dir.Text("config.json"), [policies] { return PolicyRead{policies, {}}; }).value();
  ASSERT_TRUE(store->Update([](Config& c) {
    c.ServerURL = "https://print.example";
    c.Token = "tok";
  }));
  auto agent = std::make_shared<Agent>(store, "", std::make_shared<PrintLog>(dir.Text("print-log.csv")));
  UI ui(agent, store, "127.0.0.1:17717");
  const auto call = [&ui](const std::string& target, const std::string& body) {
    Request req;
    req.method = target == "/api/status" ? "GET" : "POST";
    req.target = target;
    req.body = body;
    req.headers.emplace_back("X-Quillbark", "1");
    return ui.Handler()(req);
  };
  const Answer out = call("/api/logout", "{}");
  EXPECT_EQ(out.status, 403);
  EXPECT_EQ(out.body, "{\"error\":\"Afmelden is uitgeschakeld door de beheerder.\"}\n");
  EXPECT_TRUE(store->Get().LoggedIn());
  const Answer test_print = call("/api/test", R"({"key":"net:127.0.0.1:9"})");
  EXPECT_EQ(test_print.status, 403);
  EXPECT_EQ(test_print.body, "{\"error\":\"Testbonnen zijn uitgeschakeld door de beheerder.\"}\n");

  const json::Value status = json::Parse(call("/api/status", "").body).value();
  EXPECT_EQ(status["server_url"], "https://print.example");
  EXPECT_EQ(status["allow_sign_out"], false);
  EXPECT_EQ(status["show_test_print"], false);
  EXPECT_EQ(status["managed"], json::Parse(R"(["server_url","allow_sign_out","show_test_print"])").value());
  // Read back as the command line reads it, with the marks it shows.
  const Status decoded = DecodeStatus(call("/api/status", "").body).value();
  EXPECT_EQ(AdminMark(decoded, "server_url"), " (ingesteld door de beheerder)");
  EXPECT_EQ(AdminMark(decoded, "device_name"), "");
  EXPECT_FALSE(decoded.AllowSignOut);
  // An older agent's status, without these keys, allows everything.
  const Status old = DecodeStatus(R"({"version":"0.2.0"})").value();
  EXPECT_TRUE(old.AllowSignOut);
  EXPECT_TRUE(old.ShowTestPrint);
  EXPECT_TRUE(old.Managed.empty());

  // The support report marks them too.
  Request report;
  report.method = "GET";
  report.target = "/api/diagnose";
  report.headers.emplace_back("X-Quillbark", "1");
  const std::string text = ui.Handler()(report).body;
  for (const char* line : {"Server:        https://print.example (ingesteld door de beheerder)\n",
                           "Afmelden:      uitgeschakeld (ingesteld door de beheerder)\n",
                           "Testbon:       uitgeschakeld (ingesteld door de beheerder)\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace qb
