// The demo print server with the real agent: sign-in with and without a
// team choice, a job from the till's API to the virtual printer, a job whose
// result is lost offered again and printed once; and the server's own
// refusals, called on its route table.
#include "demo/print_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/base64.h"
#include "base/json.h"
#include "core/agent/agent.h"
#include "core/api/client.h"
#include "core/api/http_transport.h"
#include "core/config/config.h"
#include "core/panel/server.h"
#include "core/printlog/printlog.h"
#include "core/ui/login.h"
#include "demo/virtual_printer.h"
#include "support/eventually.h"
#include "support/fault_proxy.h"
#include "support/log_capture.h"
#include "support/result_matchers.h"
#include "support/scratch.h"

namespace qb::demo {
namespace {

using test::Eventually;
using test::IsOk;
using ::testing::HasSubstr;

// The demo server and its printer on ports the system picks, served on a
// thread of their own until the end of the test.
class DemoRun {
 public:
  // Returns once the server listens: port 0 lets the system choose, so the address is known only
  // on the serving thread, which hands it over through the promise while address.get() waits. The
  // printer starts first because the server is built with it.
  explicit DemoRun(DemoOptions options = {}) {
    printer_ = VirtualPrinter::Start("127.0.0.1:0", dir_.path() / "bonnen").value();
    server_ = std::make_unique<PrintServer>(std::move(options), printer_);
    auto [ctx, cancel] = WithCancel(Context::Background());
    cancel_ = cancel;
    std::promise<std::string> listening;
    auto address = listening.get_future();
    thread_ = std::thread([this, ctx, &listening] {
      bool told = false;
      panel::ServerOptions o;
      o.on_listening = [&](const std::string& a) {
        listening.set_value(a);
        told = true;
      };
      auto served = panel::ServeHTTP(ctx, "127.0.0.1:0", server_->Handler(), std::move(o));
      // If serving ends before it ever listened, the promise is filled here, so the constructor
      // does not wait for ever and the error ends up in the URL. told keeps this from setting the
      // promise a second time, which would throw.
      if (!told) listening.set_value("no server: " + (served ? std::string("?") : served.error().Message()));
    });
    url_ = "http://" + address.get();
  }
  // Cancelling comes first, since ServeHTTP runs until its context ends and the join would
  // otherwise not return. The join is needed too: destroying a thread that is still joinable ends
  // the program.
  ~DemoRun() {
    cancel_();
    thread_.join();
  }
  DemoRun(const DemoRun&) = delete;
  DemoRun& operator=(const DemoRun&) = delete;

  [[nodiscard]] const std::string& URL() const { return url_; }
  [[nodiscard]] int Port() const { return std::stoi(url_.substr(url_.rfind(':') + 1)); }
  [[nodiscard]] VirtualPrinter& Printer() const { return *printer_; }
  [[nodiscard]] PrintServer& Server() const { return *server_; }

  // A till's call: the status and the decoded answer.
  std::pair<int, json::Value> Call(const std::string& method, const std::string& path,
                                   const std::optional<std::string>& body = std::nullopt) const {
    http::Request req{.method = method, .url = url_ + path, .headers = {}, .body = body, .timeout = Seconds(10)};
    if (body) req.headers.emplace_back("Content-Type", "application/json");
    auto res = transport_->RoundTrip(Context::Background(), req);
    // Status 0, which no HTTP answer has, stands for a call that got no answer at all. An answer
    // whose body is not JSON keeps its status and comes with a default value.
    if (!res) return {0, json::Value()};
    auto parsed = json::Parse(res->body);
    return {res->status, parsed ? *parsed : json::Value()};
  }
  // The id of the printer with this key, once an agent has announced it.
  std::int64_t PrinterID(const std::string& key) const {
    // Stays 0 if the printer is not announced in time. That is why the outcome of Eventually can
    // be dropped: callers test the id against 0.
    std::int64_t id = 0;
    (void)Eventually([&] {
      // The loop binds to a member of the returned pair, which keeps the whole temporary alive
      // until the loop ends.
      for (const auto& p : Call("GET", "/api/printers").second) {
        if (p.value("key", "") == key) id = p.value("id", std::int64_t{0});
      }
      return id != 0;
    });
    return id;
  }

  static Duration Seconds(int n) { return std::chrono::seconds(n); }

 private:
  // Declared first and so destroyed last: the server and the printer are let go before the folder
  // that the receipts are kept in.
  test::ScratchDir dir_;
  std::shared_ptr<VirtualPrinter> printer_;
  std::unique_ptr<PrintServer> server_;
  std::shared_ptr<http::Transport> transport_ = http::NewTransport();
  CancelFunc cancel_;
  std::thread thread_;
  std::string url_;
};

// A real agent with its own configuration, run on a thread.
class AgentRun {
 public:
  // The store exists from here on, so a test can sign in and add a printer before Start makes the
  // agent that reads it.
  explicit AgentRun(const std::string& server_url) : server_url_(server_url) {
    store_ = NewConfigStore(dir_.Text("config.json")).value();
    print_log_ = std::make_shared<PrintLog>(dir_.Text("logs/print-log.csv"));
  }
  // A test that only signs in has no thread and no agent, hence the check. Otherwise the order
  // counts: cancel makes Run return, join waits for that, and then the results still under way are
  // waited for while the agent, the store and the folder exist.
  ~AgentRun() {
    if (thread_.joinable()) {
      cancel_();
      thread_.join();
      agent_->results().Wait();
    }
  }
  AgentRun(const AgentRun&) = delete;
  AgentRun& operator=(const AgentRun&) = delete;

  // Team 0 means that none was picked: an account in one team gets in, and an account in two gets
  // a TeamChoiceError that lists them.
  Result<LoginResponse> SignIn(const std::string& email, std::int64_t team = 0) {
    return LoginWithPassword(Context::Background(), *store_, server_url_, email, "demo", team, "Kassa test");
  }
  // Takes host:port and splits it at the last colon. The ASSERT leaves just this helper, not the
  // test; a printer that was not added shows up later, when PrinterID returns 0.
  void AddPrinter(const std::string& address) {
    const auto colon = address.rfind(':');
    ASSERT_THAT(store_->Update([&](Config& c) {
      c.NetworkPrinters.push_back(NetworkPrinter{
          .Name = "Demo-bonprinter", .Host = address.substr(0, colon), .Port = std::stoll(address.substr(colon + 1))});
    }),
                IsOk());
  }
  void Start() {
    agent_ = std::make_unique<Agent>(store_, dir_.Text("logs/quillbark-agent.log"), print_log_, AgentOptions{});
    auto [ctx, cancel] = WithCancel(Context::Background());
    cancel_ = cancel;
    // The thread gets its own copy of the context, since the local one is gone when Start returns.
    thread_ = std::thread([this, c = ctx] { agent_->Run(c); });
  }
  [[nodiscard]] ConfigStore& Store() const { return *store_; }

 private:
  test::ScratchDir dir_;
  std::string server_url_;
  std::shared_ptr<ConfigStore> store_;
  std::shared_ptr<PrintLog> print_log_;
  std::unique_ptr<Agent> agent_;
  CancelFunc cancel_;
  std::thread thread_;
};

// Sends text and no data_base64, because the server refuses a job that has both.
std::string JobBody(std::int64_t printer, const std::string& text) {
  json::Value v = json::Value::object();
  v["printer_id"] = printer;
  v["title"] = "Demobon";
  v["text"] = text;
  return json::Compact(v);
}

TEST(DemoServerTest, AnAccountInTwoTeamsChoosesOneAndTheOtherSignsInAtOnce) {
  DemoRun demo;
  AgentRun till(demo.URL());

  auto choice = till.SignIn("teams@quillbark.test");
  ASSERT_FALSE(choice);
  const auto* teams = errors::As<TeamChoiceError>(choice.error());
  ASSERT_NE(teams, nullptr) << choice.error().Message();
  ASSERT_EQ(teams->Teams.size(), 2U);
  EXPECT_EQ(teams->Teams[0].Name, "Demowinkel");
  EXPECT_EQ(teams->Teams[1].Name, "Demokraam");
  // A sign-in that ends in a choice must leave no token behind, or the agent would count as signed
  // in without a team.
  EXPECT_EQ(till.Store().Get().Token, "");

  // Choosing is a second full sign-in, with the address and password again and the id taken from
  // the error.
  auto chosen = till.SignIn("teams@quillbark.test", teams->Teams[1].ID);
  ASSERT_THAT(chosen, IsOk());
  EXPECT_EQ(till.Store().Get().TeamName, "Demokraam");
  EXPECT_EQ(till.Store().Get().DeviceName, "Kassa test");

  AgentRun other(demo.URL());
  // An account in one team that names another is not quietly put in its own: the sign-in fails,
  // and the message names the team that was asked for.
  auto wrong = other.SignIn("demo@quillbark.test", 2);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(FriendlyError(wrong.error()), "Dit account hoort niet bij team 2.");
  // Capitals and a trailing space do not matter at sign-in, and the store keeps the address in its
  // plain form, as the last check here shows.
  ASSERT_THAT(other.SignIn("DEMO@quillbark.test "), IsOk());
  EXPECT_EQ(other.Store().Get().TeamName, "Demowinkel");
  EXPECT_EQ(other.Store().Get().UserEmail, "demo@quillbark.test");
}

// The road that the README shows: sign in, add the virtual printer, send a
// receipt through the till's API, see it arrive and its job turn "done".
TEST(DemoServerTest, AReceiptFromTheTillReachesTheVirtualPrinterAndTurnsDone) {
  DemoRun demo;
  AgentRun till(demo.URL());
  ASSERT_THAT(till.SignIn("demo@quillbark.test"), IsOk());
  till.AddPrinter(demo.Printer().Address());
  till.Start();

  // The key is "net:" plus the same host:port that AddPrinter took apart, so the printer in the
  // agent's configuration and the one on the server's list can be matched.
  const std::int64_t printer = demo.PrinterID("net:" + demo.Printer().Address());
  ASSERT_NE(printer, 0) << "the agent announced no printer";
  auto [status, created] = demo.Call("POST", "/api/print-jobs", JobBody(printer, "Koffie  € 2,80\n"));
  ASSERT_EQ(status, 201) << created;
  const auto id = created.value("id", std::int64_t{0});
  std::string state;
  EXPECT_TRUE(Eventually([&] {
    // state lives outside the lambda, so a failure prints the last status that was seen.
    state = demo.Call("GET", "/api/print-jobs/" + std::to_string(id)).second.value("status", "");
    return state == "done";
  })) << state;
  // The agent reports once the last byte is sent; the printer may still be
  // keeping the receipt.
  ASSERT_TRUE(Eventually([&] { return !demo.Printer().Receipts().empty(); }));
  EXPECT_EQ(demo.Printer().Count(), 1);
  // The euro sign makes this more than a check of plain ASCII: it has to survive the way into the
  // printer's bytes and back into text.
  EXPECT_THAT(demo.Printer().Receipts().front().text, HasSubstr("Koffie  € 2,80\n"));
}

TEST(DemoServerTest, AJobWhoseResultIsLostIsOfferedAgainAndPrintedOnce) {
  test::LogCapture log;
  DemoOptions options;
  // Short times keep the test quick: an empty poll ends after one second, and a job without a
  // result is offered again after three.
  options.poll_timeout = std::chrono::seconds(1);
  options.reoffer_after = std::chrono::seconds(3);
  DemoRun demo(options);
  // The first result never reaches the server: the agent gets a web page
  // with status 200 and takes it for an answer.
  test::FaultProxy proxy(demo.Port());
  std::atomic<int> results{0};
  proxy.SetFaults([&](const std::string& target) {
    // The counter moves for result calls alone, because && stops at other paths. The first result
    // is lost and the second gets through, while sign-in and polls pass untouched.
    if (target.ends_with("/result") && results++ == 0) return test::FaultProxy::Fault::kHTML;
    return test::FaultProxy::Fault::kNone;
  });
  // Only the agent goes through the proxy; the test's own calls go straight to the demo server and
  // meet no faults.
  AgentRun till(proxy.URL());
  ASSERT_THAT(till.SignIn("demo@quillbark.test"), IsOk());
  till.AddPrinter(demo.Printer().Address());
  till.Start();

  const std::int64_t printer = demo.PrinterID("net:" + demo.Printer().Address());
  ASSERT_NE(printer, 0);
  const auto id =
      demo.Call("POST", "/api/print-jobs", JobBody(printer, "Eén keer\n")).second.value("id", std::int64_t{0});
  json::Value job;
  EXPECT_TRUE(Eventually([&] {
    job = demo.Call("GET", "/api/print-jobs/" + std::to_string(id)).second;
    return job.value("status", "") == "done";
  })) << job;
  // Past another re-offer's time nothing more happens.
  std::this_thread::sleep_for(options.reoffer_after + std::chrono::seconds(1));
  job = demo.Call("GET", "/api/print-jobs/" + std::to_string(id)).second;
  // Two offers and one receipt: the first offer was printed and its result lost, and the second
  // was answered without printing. The log line below proves that the agent recognised the job.
  EXPECT_EQ(job.value("offers", 0), 2) << job;
  EXPECT_EQ(demo.Printer().Count(), 1);
  EXPECT_THAT(test::LogCapture::Text(), HasSubstr(Sprintf("job %d is al geprint op", id)));
}

// What the server refuses, called on its route table as a till or an agent
// would call it.
TEST(DemoServerTest, RefusalsSayWhatIsWrong) {
  DemoOptions numbered;
  // Fixes the number of the first job, so that paths such as /api/agent/jobs/1/result can be
  // written out below.
  numbered.first_job = 1;
  PrintServer server(numbered, nullptr);
  // OnlyLocalNames judges the Host header before the routes are reached, so the calls below need
  // one that it accepts.
  const panel::Handler handle = OnlyLocalNames(server.Handler());
  const auto call = [&](const std::string& method, const std::string& target, const std::string& body = "",
                        panel::Headers headers = {{"Content-Type", "application/json"}}) {
    panel::Request req;
    req.method = method;
    req.target = target;
    req.headers = std::move(headers);
    // Filled in only when the case brings no Host itself; the case with "printer.example:8080"
    // keeps its own and gets its 403.
    if (!req.Header("Host")) req.headers.emplace_back("Host", "127.0.0.1:8080");
    req.body = body;
    return handle(req);
  };
  const std::string login =
      call("POST", "/api/agent/login", R"({"email":"demo@quillbark.test","password":"demo"})").body;
  const std::string token = json::Parse(login).value().value("token", "");
  ASSERT_EQ(token.size(), 48U) << login;
  // Carries the token and no Content-Type: the agent's calls are taken without one, while
  // /api/print-jobs answers 415.
  const panel::Headers auth = {{"Authorization", "Bearer " + token}};
  // Must come before the table: this announces the printer that the jobs below name as printer_id
  // 1.
  ASSERT_EQ(call("POST", "/api/agent/hello",
                 R"({"printers":[{"key":"net:10.0.0.7:9100","name":"Bon","type":"network"}]})", auth)
                .status,
            200);

  struct Case {
    const char* what;
    std::string method, target, body;
    panel::Headers headers;
    int status;
    // Left empty where just the status is checked, as for the body that is no JSON.
    std::string message;
  };
  const panel::Headers json = {{"Content-Type", "application/json"}};
  // The cases run in this order on one server, and since each is refused, none of them creates a
  // job. That keeps number 1 free for the job after the loop, and makes job 1 one that was not
  // offered here. In "eA=!" the reported byte 2, counted from zero, is the "=".
  const std::vector<Case> cases = {
      {"wrong password", "POST", "/api/agent/login", R"({"email":"demo@quillbark.test","password":"Demo"})", json, 401,
       "E-mailadres of wachtwoord klopt niet."},
      {"no token", "POST", "/api/agent/hello", "{}", {}, 401, "token ongeldig of ingetrokken"},
      {"unknown token",
       "GET",
       "/api/agent/jobs/next",
       "",
       {{"Authorization", "Bearer 00"}},
       401,
       "token ongeldig of ingetrokken"},
      {"a job not offered", "POST", "/api/agent/jobs/1/result", R"({"status":"done"})", auth, 404,
       "job 1 is niet aan dit apparaat aangeboden"},
      {"a result of another kind", "POST", "/api/agent/jobs/1/result", R"({"status":"klaar"})", auth, 400,
       "status moet \"done\" of \"failed\" zijn"},
      {"a job without JSON",
       "POST",
       "/api/print-jobs",
       R"({"printer_id":1,"text":"x"})",
       {},
       415,
       "Stuur de job als JSON (Content-Type: application/json)."},
      {"a job that is no JSON", "POST", "/api/print-jobs", "{", json, 400, ""},
      {"neither data nor text", "POST", "/api/print-jobs", R"({"printer_id":1})", json, 400,
       "Stuur data_base64 of text (een van beide)."},
      {"both data and text", "POST", "/api/print-jobs", R"({"printer_id":1,"text":"x","data_base64":"eA=="})", json,
       400, "Stuur data_base64 of text (een van beide)."},
      {"bad base64", "POST", "/api/print-jobs", R"({"printer_id":1,"data_base64":"eA=!"})", json, 400,
       "data_base64: illegal base64 data at input byte 2"},
      {"an unknown printer", "POST", "/api/print-jobs", R"({"printer_id":7,"text":"x"})", json, 422,
       "Onbekende printer_id 7."},
      {"an unknown job", "GET", "/api/print-jobs/9", "", {}, 404, "Onbekende job 9."},
      {"a name from elsewhere",
       "GET",
       "/api/printers",
       "",
       {{"Host", "printer.example:8080"}},
       403,
       "Onbekende servernaam."},
      {"an unknown path", "GET", "/api/nergens", "", {}, 404, "niet gevonden"},
  };
  for (const Case& c : cases) {
    const panel::Answer a = call(c.method, c.target, c.body, c.headers);
    EXPECT_EQ(a.status, c.status) << c.what << ": " << a.body;
    if (!c.message.empty()) {
      EXPECT_EQ(json::Parse(a.body).value().value("message", ""), c.message) << c.what;
    }
  }

  // A job for the printer is offered at once; after sign-out the token no
  // longer counts.
  ASSERT_EQ(call("POST", "/api/print-jobs", R"({"printer_id":1,"data_base64":"eA=="})").status, 201);
  // The job is already waiting, so this poll returns at once. The job gave no title, type or
  // number of copies; the "Bon", "raw" and 1 in the answer are filled in by the server.
  const panel::Answer offered = call("GET", "/api/agent/jobs/next", "", auth);
  EXPECT_THAT(
      offered.body,
      HasSubstr(
          R"("printer_key":"net:10.0.0.7:9100","title":"Bon","content_type":"raw","copies":1,"data_base64":"eA==")"));
  // The same path gave 404 in the table; it is accepted now because the poll above offered job 1
  // to this device.
  EXPECT_EQ(call("POST", "/api/agent/jobs/1/result", R"({"status":"failed","error":"papier op"})", auth).status, 204);
  EXPECT_EQ(server.JobStatus(1), "failed");
  // A late "failed" gives way to the "done" of a later offer, never the
  // other way round.
  EXPECT_EQ(call("POST", "/api/agent/jobs/1/result", R"({"status":"done"})", auth).status, 204);
  EXPECT_EQ(server.JobStatus(1), "done");
  // The late failure is answered with 204 like the others, though it changes nothing, so the agent
  // gets no error to act on.
  EXPECT_EQ(call("POST", "/api/agent/jobs/1/result", R"({"status":"failed","error":"te laat"})", auth).status, 204);
  EXPECT_EQ(server.JobStatus(1), "done");
  EXPECT_EQ(call("POST", "/api/agent/logout", "", auth).status, 204);
  EXPECT_EQ(call("POST", "/api/agent/hello", "{}", auth).status, 401);
}

// A poll waits until a job comes, and no longer than the poll time-out or
// the request's end.
TEST(DemoServerTest, APollWaitsForAJobTheTimeOutOrItsEnd) {
  const auto request = [](std::string method, std::string target, std::string body, panel::Headers headers) {
    panel::Request req;
    req.method = std::move(method);
    req.target = std::move(target);
    req.headers = std::move(headers);
    req.body = std::move(body);
    return req;
  };
  // Signs in on the given server and announces one printer, which becomes printer_id 1. The two
  // servers below are separate objects, so each needs a token of its own.
  const auto signIn = [&](const panel::Handler& handle) {
    const std::string answer =
        handle(request("POST", "/api/agent/login", R"({"email":"demo@quillbark.test","password":"demo"})", {})).body;
    const panel::Headers auth = {{"Authorization", "Bearer " + json::Parse(answer).value().value("token", "")}};
    EXPECT_EQ(handle(request("POST", "/api/agent/hello", R"({"printers":[{"key":"sys:Bon"}]})", auth)).status, 200);
    return auth;
  };

  DemoOptions brief;
  brief.poll_timeout = std::chrono::seconds(1);
  PrintServer quick(brief, nullptr);
  // Used without OnlyLocalNames, which is why the requests in this test can do without a Host
  // header.
  const panel::Handler quick_handle = quick.Handler();
  EXPECT_EQ(quick_handle(request("GET", "/api/agent/jobs/next", "", signIn(quick_handle))).status, 204);

  // With a long poll time-out, only a job or the request's end ends it.
  DemoOptions patient;
  // Longer than the 20 seconds that the futures below are given, so a poll that ends in that time
  // cannot have ended by its time-out.
  patient.poll_timeout = std::chrono::seconds(60);
  patient.first_job = 1;
  PrintServer server(patient, nullptr);
  const panel::Handler handle = server.Handler();
  const panel::Headers auth = signIn(handle);
  const auto poll = [&] { return handle(request("GET", "/api/agent/jobs/next", "", auth)); };
  // Waits until the server itself counts n polls. Without it the job or the cancel could come
  // before the poll had begun to wait, and the test would prove nothing.
  const auto waiting_polls = [&](int n) { return Eventually([&] { return server.WaitingPolls() == n; }); };

  // A newer poll of the same device ends the one before: its agent has
  // given it up.
  auto given_up = std::async(std::launch::async, poll);
  ASSERT_TRUE(waiting_polls(1));
  auto polled = std::async(std::launch::async, poll);
  ASSERT_EQ(given_up.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(given_up.get().status, 204);
  // The first poll has returned by now, so the one still counted is the second.
  ASSERT_TRUE(waiting_polls(1));
  ASSERT_EQ(handle(request("POST", "/api/print-jobs", R"({"printer_id":1,"text":"x"})",
                           {{"Content-Type", "application/json"}}))
                .status,
            201);
  ASSERT_EQ(polled.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const panel::Answer got = polled.get();
  EXPECT_EQ(got.status, 200);
  EXPECT_THAT(got.body, HasSubstr(R"("id":1,"printer_key":"sys:Bon")"));

  // Built by hand and not through poll, because this request needs a context that the test can
  // end.
  auto waiting = request("GET", "/api/agent/jobs/next", "", auth);
  auto [ctx, cancel] = WithCancel(Context::Background());
  waiting.ctx = ctx;
  // Refers to waiting, which is declared earlier and so outlives the future and its thread.
  auto ended = std::async(std::launch::async, [&] { return handle(waiting); });
  ASSERT_TRUE(waiting_polls(1));
  cancel();
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // A request that was ended gets the same 204 as a time-out.
  EXPECT_EQ(ended.get().status, 204);
}

}  // namespace
}  // namespace qb::demo
