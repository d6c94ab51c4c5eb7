// The signed-in agent end to end: the real runtime's job loop against the
// fake print server, real TCP printers and the private CUPS daemon (through
// libcups on Linux, through winspool under Wine).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "base/base64.h"
#include "base/version.h"
#include "core/printers/printers.h"
#include "job_loop_fixture.h"
#include "support/eventually.h"
#include "support/result_matchers.h"

namespace qb {
namespace {

using namespace std::chrono_literals;
using test::Eventually;
using test::IsOk;
using test::jobJSON;
using test::JobLoopTest;
using test::JSONReply;
using test::kReceipt;
using test::kToken;
using test::LogCapture;
using test::Reply;
using ::testing::ElementsAre;

TEST_F(JobLoopTest, FirstHelloRegistersTheComputerWithTokenOnEveryCall) {
  ASSERT_TRUE(store_->Update([](Config& c) {
    c.NetworkPrinters = {{"Keuken", "127.0.0.1", 9101}, {"", "10.0.0.5", 0}};
  }));
  SignIn();
  server_.Handle("/api/agent/hello",
                 JSONReply(200, R"({"device":{"id":3,"name":"Kassa 2"},"team":{"id":9,"name":"Winkel Noord"},)"
                                R"("printers":[{"id":1,"key":"net:127.0.0.1:9101","name":"Keuken","label":null,)"
                                R"("columns":42,"codepage":"cp858"}],"poll_timeout":25})"));
  server_.Handle("/api/agent/jobs/5/result", Reply(200));
  Start();
  ASSERT_TRUE(WaitRequests("/api/agent/jobs/next", 1));

  const auto hellos = RequestsTo("/api/agent/hello");
  ASSERT_EQ(hellos.size(), 1U);
  auto body = json::Parse(hellos[0].body).value();
  const PrinterList expected = ListPrinters(store_->Get());
  json::Value printers = json::Value::array();
  for (const PrinterInfo& p : expected.Printers) printers.push_back(ToJSON(p));
  EXPECT_EQ(body["capabilities"],
            json::Value::parse(std::string(R"({"pdf":)") + (PDFSupported() ? "true" : "false") + "}"));
  EXPECT_EQ(body["hostname"], os::HostName());
  EXPECT_EQ(body["os"], BuildOS());
  EXPECT_EQ(body["agent_version"], AgentVersion());
  EXPECT_EQ(body["printers"], printers);
  // Sorted by key, network printers included.
  std::vector<std::string> keys;
  for (const auto& p : body["printers"]) keys.push_back(p["key"].get<std::string>());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_THAT(keys, ::testing::IsSupersetOf({"net:10.0.0.5:9100", "net:127.0.0.1:9101"}));

  EXPECT_TRUE(
      LogCapture::WaitFor("verbonden met " + server_.URL() + " als \"Kassa 2\" (team Winkel Noord), 1 printer(s)"));
  // The server's names are kept without a new cycle.
  const Config cfg = store_->Get();
  EXPECT_EQ(cfg.DeviceName, "Kassa 2");
  EXPECT_EQ(cfg.TeamName, "Winkel Noord");
  EXPECT_NE(test::ReadAll(dir_.path() / "config.json").find("Winkel Noord"), std::string::npos);
  EXPECT_EQ(LogCapture::Count("configuratie gewijzigd"), 0);

  Deliver(jobJSON(5, "net:127.0.0.1:9", 1, "QUJD"));
  ResultBody(5);
  for (const auto& r : server_.Requests()) {
    SCOPED_TRACE(r.target);
    EXPECT_EQ(r.Header("Authorization"), std::optional<std::string>(std::string("Bearer ") + kToken));
  }
  const LiveStatus s = agent_->status();
  EXPECT_TRUE(s.Connected);
  EXPECT_TRUE(s.LastSeen);
  ASSERT_EQ(s.Printers.size(), 1U);
  EXPECT_EQ(s.Local.size(), expected.Printers.size());
  // The token never reaches the log.
  EXPECT_EQ(LogCapture::Text().find(kToken), std::string::npos);
}

TEST_F(JobLoopTest, WithoutPrintersTheHelloSendsAnEmptyList) {
  // libcups reads the scheduler per thread, so the agent's cycle sees the
  // daemon without queues.
  test::ScopedEnv empty("CUPS_SERVER", fixture_->EmptyServer());
  SignIn();
  Start();
  ASSERT_TRUE(WaitRequests("/api/agent/hello", 1));
  const auto body = json::Parse(RequestsTo("/api/agent/hello")[0].body).value();
  ASSERT_TRUE(body["printers"].is_array());
  // (Asked from a fresh thread too, as libcups keeps its server per thread.)
  json::Value expected = json::Value::array();
  const auto listed = std::async(std::launch::async, [&] { return ListPrinters(store_->Get()); }).get();
  for (const PrinterInfo& p : listed.Printers) expected.push_back(ToJSON(p));
  EXPECT_EQ(body["printers"], expected);
  // A check that found no printer shows as null in the snapshot.
  ASSERT_TRUE(WaitStatus([](const LiveStatus& s) { return s.Connected; }));
  EXPECT_EQ(ToJSON(agent_->Status())["local_printers"], expected.empty() ? json::Value(nullptr) : expected);
}

TEST_F(JobLoopTest, CopiesReachANetworkPrinterOneConnectionEach) {
  auto printer = Printer();
  ASSERT_TRUE(printer);
  const std::string key = "net:127.0.0.1:" + std::to_string(printer->Port());
  SignIn({key});
  struct Case {
    std::int64_t copies;
    std::int64_t printed;
  };
  const Case cases[] = {{3, 3}, {0, 1}, {-3, 1}};
  Start();
  std::size_t connections = 0;
  std::int64_t id = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.copies);
    ++id;
    server_.Handle("/api/agent/jobs/" + std::to_string(id) + "/result", Reply(200));
    Deliver(jobJSON(id, key, c.copies, EncodeBase64(kReceipt)));
    EXPECT_EQ(ResultBody(id), R"({"status":"done"})");
    for (std::int64_t i = 0; i < c.printed; ++i) {
      auto got = printer->Received(connections++);
      ASSERT_THAT(got, IsOk());
      EXPECT_EQ(*got, kReceipt);
    }
    EXPECT_EQ(LogCapture::Count(Sprintf("job %d geprint op %s (15 bytes × %d)", id, key, c.printed)), 1)
        << LogCapture::Text();
  }
  EXPECT_EQ(printer->Accepted(), connections);
  const auto rows = LogRows(3);
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[2].Copies, 3);
  EXPECT_EQ(rows[0].Copies, 1);
  EXPECT_TRUE(rows[0].OK);
  EXPECT_EQ(rows[0].Bytes, 15);
  EXPECT_EQ(rows[0].Title, "Bon 23");
  EXPECT_EQ(rows[0].Team, "Winkel");
}

TEST_F(JobLoopTest, CopiesReachASpoolerQueueOnceEach) {
  auto printer = Printer();
  ASSERT_TRUE(printer);
  ASSERT_TRUE(fixture_->PointQueue("QbRaw", printer->Port()));
  SignIn();
  server_.Handle("/api/agent/jobs/31/result", Reply(200));
  Start();
  Deliver(jobJSON(31, "sys:QbRaw", 3, EncodeBase64(kReceipt)));
  EXPECT_EQ(ResultBody(31), R"({"status":"done"})");
  for (std::size_t i = 0; i < 3; ++i) {
    auto got = printer->Received(i);
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(*got, kReceipt);
  }
}

TEST_F(JobLoopTest, AStopWhilePrintingFinishesTheCopyAndStartsNoOther) {
  server_.Handle("/api/agent/jobs/7/result", Reply(200));
  AgentOptions options = Options();
  std::promise<void> printing;
  std::promise<void> go_on;
  std::shared_future<void> released = go_on.get_future().share();
  std::atomic<int> calls = 0;
  options.print = [&](std::string_view, std::string_view, std::string_view, std::string_view) -> Result<void> {
    if (++calls == 1) {
      printing.set_value();
      released.wait();
    }
    return {};
  };
  SignIn({"net:127.0.0.1:9100"});
  Start(options);
  Deliver(jobJSON(7, "net:127.0.0.1:9100", 3, EncodeBase64(kReceipt)));
  printing.get_future().wait();

  // The stop while the first copy prints: said once, with the copy's bound
  // (connecting and the write deadline of a network printer).
  std::thread stop([this] { Stop(); });
  EXPECT_TRUE(LogCapture::WaitFor("stoppen: job 7 wordt afgemaakt (hoogstens 35 s)"));
  go_on.set_value();
  stop.join();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ResultBody(7), R"({"error":"gestopt na 1 van 3 exemplaren","status":"failed"})");
  EXPECT_EQ(LogCapture::Count("stoppen: job"), 1);
  auto rows = print_log_->Recent(server_.URL(), "kassa@example.nl", 5);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1U);
  EXPECT_FALSE(rows->front().OK);
  EXPECT_EQ(rows->front().Error, "gestopt na 1 van 3 exemplaren");
}

TEST_F(JobLoopTest, ABacklogOfReportsGoesThroughFourThreadsAndEveryOneArrives) {
  // 500 jobs at once and a result endpoint that answers slowly; room for
  // 16 waiting reports, so the job loop also waits for room.
  constexpr int kJobs = 500;
  AgentOptions options = Options();
  options.report_queue = 16;
  options.print = [](std::string_view, std::string_view, std::string_view, std::string_view) -> Result<void> {
    return {};
  };
  for (int id = 1; id <= kJobs; ++id) {
    server_.Handle(Sprintf("/api/agent/jobs/%d/result", id), Reply(200).After(10ms));
    server_.Enqueue("/api/agent/jobs/next",
                    JSONReply(200, jobJSON(id, "net:127.0.0.1:9100", 1, EncodeBase64(kReceipt))));
  }
  SignIn({"net:127.0.0.1:9100"});
  Start(options);
  std::size_t most = 0;
  (void)Eventually(
      [&] {
        most = std::max(most, agent_->ReportThreads());
        std::size_t reported = 0;
        for (const auto& r : server_.Requests()) reported += r.target.ends_with("/result") ? 1 : 0;
        return reported >= kJobs;
      },
      60s);
  EXPECT_LE(most, 4U);
  std::set<std::string> targets;
  for (const auto& r : server_.Requests()) {
    if (r.target.ends_with("/result")) {
      EXPECT_TRUE(targets.insert(r.target).second) << r.target;
    }
  }
  EXPECT_EQ(targets.size(), static_cast<std::size_t>(kJobs));
}

TEST_F(JobLoopTest, FailuresAreLoggedReportedAndWrittenDown) {
  auto printer = Printer();
  ASSERT_TRUE(printer);
  const std::string key = "net:127.0.0.1:" + std::to_string(printer->Port());
  server_.Handle("/api/agent/hello",
                 HelloReply(R"([{"id":1,"key":")" + key +
                                R"(","name":"Bonprinter","label":"","columns":42,)"
                                R"("codepage":"cp858"},{"id":2,"key":"sys:Elders","name":"Elders","label":"Bar"}])",
                            0));
  for (int id : {41, 42, 43, 44}) server_.Handle(Sprintf("/api/agent/jobs/%d/result", id), Reply(200));
  // The second copy of job 42 fails; the first stays printed.
  AgentOptions options = Options();
  std::atomic<int> calls = 0;
  options.print = [&calls](std::string_view k, std::string_view t, std::string_view ct,
                           std::string_view data) -> Result<void> {
    if (++calls == 2) return Fail(Error("verbinden met printer: geweigerd"));
    return PrintJob(k, t, ct, data);
  };
  SignIn({key, "net:127.0.0.1:1"});
  Start(options);

  // Not base64: nothing printed; the bytes of the groups before the fault.
  Deliver(jobJSON(41, key, 1, "QUJD\nQU*D"));
  EXPECT_EQ(ResultBody(41), R"({"error":"illegal base64 data at input byte 7","status":"failed"})");
  EXPECT_EQ(LogCapture::Count("job 41 op " + key + " mislukt: illegal base64 data at input byte 7"), 1);
  EXPECT_EQ(calls, 0);

  Deliver(jobJSON(42, key, 3, EncodeBase64(kReceipt)));
  EXPECT_EQ(ResultBody(42), R"({"error":"verbinden met printer: geweigerd","status":"failed"})");
  EXPECT_EQ(calls, 2);
  auto first = printer->Received(0);
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(*first, kReceipt);
  EXPECT_EQ(printer->Accepted(), 1U);

  // A key the server does not list is written down under the key itself,
  // one with a label under its label.
  Deliver(jobJSON(43, "net:127.0.0.1:1", 1, EncodeBase64("x")));
  ResultBody(43);
  Deliver(jobJSON(44, "sys:Elders", 1, EncodeBase64("x")));
  ResultBody(44);

  auto rows = LogRows(4);
  ASSERT_EQ(rows.size(), 4U);
  EXPECT_EQ(rows[0].Printer, "Bar");
  EXPECT_FALSE(rows[0].OK);
  rows.erase(rows.begin());
  EXPECT_EQ(rows[2].ID, 41);
  EXPECT_FALSE(rows[2].OK);
  EXPECT_EQ(rows[2].Bytes, 3);
  EXPECT_EQ(rows[2].Error, "illegal base64 data at input byte 7");
  EXPECT_EQ(rows[2].Printer, "Bonprinter");  // an empty label gives the name
  EXPECT_EQ(rows[1].ID, 42);
  EXPECT_FALSE(rows[1].OK);
  EXPECT_EQ(rows[1].Copies, 3);
  EXPECT_EQ(rows[1].Error, "verbinden met printer: geweigerd");
  EXPECT_EQ(rows[0].Printer, "net:127.0.0.1:1");
  EXPECT_FALSE(rows[0].OK);
  EXPECT_EQ(RequestsTo("/api/agent/jobs/42/result").size(), 1U);
}

// A server names the printer of each job; the agent prints only to a
// printer of this computer. A job for another listener (here one on this
// computer's loopback, as the panel is) reaches nothing and fails with the
// key in its text; a printer added a moment ago, before the printer check
// saw it, prints.
TEST_F(JobLoopTest, AJobGoesOnlyToAPrinterOfThisComputer) {
  auto stranger = Printer();
  auto added = Printer();
  ASSERT_TRUE(stranger && added);
  const std::string stranger_key = Sprintf("net:127.0.0.1:%d", stranger->Port());
  const std::string added_key = Sprintf("net:127.0.0.1:%d", added->Port());
  const std::string panel_key = "net:127.0.0.1:17717";
  // A key with a line feed, and a dated line after it.
  const std::string forged_key = "net:10.9.9.9:9100\n2027/01/02 10:00:00 job 99 geprint op sys:Bon";
  for (int id : {81, 82, 83, 84, 85}) server_.Handle(Sprintf("/api/agent/jobs/%d/result", id), Reply(200));
  SignIn();
  Start();
  const std::string http_request =
      "POST /api/network-printers HTTP/1.1\r\nHost: 127.0.0.1:17717\r\n"
      "X-Quillbark: 1\r\nContent-Length: 29\r\n\r\n{\"host\":\"10.6.6.6\",\"port\":1}";
  struct Case {
    std::int64_t id;
    std::string key;
    std::string error;
  };
  const Case cases[] = {
      {81, panel_key, "printer \\\"net:127.0.0.1:17717\\\" staat niet op deze computer"},
      {82, stranger_key, "printer \\\"" + stranger_key + "\\\" staat niet op deze computer"},
      {83, "sys:\\\\server\\bon", "printer \\\"sys:\\\\\\\\\\\\\\\\server\\\\\\\\bon\\\" staat niet op deze computer"},
      {84, forged_key,
       "printer \\\"net:10.9.9.9:9100\\\\n2027/01/02 10:00:00 job 99 geprint op sys:Bon\\\" staat niet op deze "
       "computer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Deliver(jobJSON(c.id, c.key, 1, EncodeBase64(http_request)));
    EXPECT_EQ(ResultBody(c.id), R"({"error":")" + c.error + R"(","status":"failed"})");
  }
  EXPECT_EQ(stranger->Accepted(), 0U);
  EXPECT_TRUE(store_->Get().NetworkPrinters.empty());
  // The forged line stays inside the line of the failure.
  for (const std::string& line : LogCapture::Messages()) EXPECT_FALSE(line.starts_with("job 99")) << line;
  EXPECT_EQ(LogCapture::Count("job 84 op net:10.9.9.9:9100\\n2027/01/02 10:00:00 job 99 geprint op sys:Bon mislukt"), 1)
      << LogCapture::Text();
  const auto rows = LogRows(4);
  ASSERT_EQ(rows.size(), 4U);
  EXPECT_FALSE(rows[0].OK);
  EXPECT_EQ(rows[0].Printer, forged_key);

  ASSERT_TRUE(store_->ChangeWithoutNotice([&](Config& c) {
    c.NetworkPrinters = {{"Nieuw", "127.0.0.1", added->Port()}};
  }));
  Deliver(jobJSON(85, added_key, 1, EncodeBase64(kReceipt)));
  EXPECT_EQ(ResultBody(85), R"({"status":"done"})");
  EXPECT_EQ(added->Received(0).value_or(""), kReceipt);
}

TEST_F(JobLoopTest, AJobPrintedBeforeIsNotPrintedAgain) {
  auto printer = Printer();
  ASSERT_TRUE(printer);
  const std::string key = "net:127.0.0.1:" + std::to_string(printer->Port());
  // Every report of the first delivery of job 70 fails: the server hands
  // it out again.
  for (int i = 0; i < 5; ++i) server_.Enqueue("/api/agent/jobs/70/result", JSONReply(500, ""));
  server_.Handle("/api/agent/jobs/70/result", Reply(200));
  server_.Handle("/api/agent/jobs/71/result", Reply(200));
  SignIn({key});
  Start();
  const auto deliverAndReport = [&](std::int64_t id, const std::string& printer_key, std::size_t report) {
    Deliver(jobJSON(id, printer_key, 1, EncodeBase64(kReceipt)));
    return ResultBody(id, report);
  };
  deliverAndReport(70, key, 4);
  agent_->results().Wait();
  EXPECT_EQ(deliverAndReport(70, key, 5), R"({"status":"done"})");
  EXPECT_EQ(printer->Accepted(), 1U);
  EXPECT_EQ(LogCapture::Count("job 70 is al geprint op " + key + "; niet opnieuw geprint"), 1);

  // A failed job is printed when it comes again.
  EXPECT_EQ(deliverAndReport(71, "net:127.0.0.1:1", 0).find("failed") != std::string::npos, true);
  EXPECT_EQ(deliverAndReport(71, key, 1), R"({"status":"done"})");
  EXPECT_EQ(printer->Accepted(), 2U);

  // The same id under another account is another job.
  ASSERT_TRUE(store_->ChangeWithoutNotice([](Config& c) { c.UserEmail = "bar@example.nl"; }));
  EXPECT_EQ(deliverAndReport(70, key, 6), R"({"status":"done"})");
  EXPECT_EQ(printer->Accepted(), 3U);
  const auto rows = LogRows(3);
  EXPECT_EQ(rows.size(), 3U);  // no row for the job that was not printed again

  // After a restart the print log still knows.
  Stop();
  agent_->results().Wait();
  ASSERT_TRUE(store_->ChangeWithoutNotice([](Config& c) { c.UserEmail = "kassa@example.nl"; }));
  print_log_ = std::make_shared<PrintLog>(dir_.Text("logs/print-log.csv"));
  Start();
  EXPECT_EQ(deliverAndReport(70, key, 7), R"({"status":"done"})");
  EXPECT_EQ(printer->Accepted(), 3U);
  EXPECT_EQ(LogCapture::Count("job 70 is al geprint op " + key), 2);

  // The same id with other content is another job (a server whose ids
  // began again): it is printed.
  Deliver(jobJSON(70, key, 1, EncodeBase64(kReceipt + "Tafel 9\n")));
  EXPECT_EQ(ResultBody(70, 8), R"({"status":"done"})");
  EXPECT_EQ(printer->Accepted(), 4U);
}

TEST_F(JobLoopTest, PollWaitFollowsTheHelloAnswer) {
  struct Case {
    std::string poll_timeout;  // the member's text in the answer, or none
    Duration timeout;          // the poll's own time-out: the wait plus 15 s
  };
  const Case cases[] = {{"0", 35s}, {"-4", 35s}, {"", 35s}, {"25", 40s}, {"9223372036854775807", 24h + 15s}};
  SignIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.poll_timeout);
    const std::string member = c.poll_timeout.empty() ? "" : R"(,"poll_timeout":)" + c.poll_timeout;
    server_.Handle("/api/agent/hello", JSONReply(200, R"({"device":{"name":"Kassa 1"},"team":{"name":"Winkel"},)"
                                                      R"("printers":[])" +
                                                          member + "}"));
    transport_ = std::make_shared<test::RecordingTransport>();
    const std::size_t polls = RequestsTo("/api/agent/jobs/next").size();
    Start();
    ASSERT_TRUE(WaitRequests("/api/agent/jobs/next", polls + 1));
    EXPECT_THAT(transport_->TimeoutsOf("/api/agent/jobs/next"), ElementsAre(c.timeout));
    EXPECT_THAT(transport_->TimeoutsOf("/api/agent/hello"), ElementsAre(30s));
    Stop();
  }
}

TEST_F(JobLoopTest, RevokedTokenSignsOutAndTheNextCycleIdles) {
  for (const std::string path : {"/api/agent/hello", "/api/agent/jobs/next"}) {
    SCOPED_TRACE(path);
    LogCapture::Clear();
    SignIn();
    const std::size_t before = RequestsTo(path).size();
    server_.Enqueue(path, JSONReply(401, R"({"message":"token ingetrokken"})"));
    Start();
    ASSERT_TRUE(LogCapture::WaitFor(test::kIdle));
    EXPECT_EQ(LogCapture::Count("token ongeldig of ingetrokken; log opnieuw in"), 1);
    const Config cfg = store_->Get();
    EXPECT_EQ(cfg.Token, "");
    EXPECT_EQ(cfg.Notice, "Deze computer is afgemeld (token ingetrokken of verlopen). Log opnieuw in.");
    EXPECT_EQ(cfg.ServerURL, server_.URL());
    EXPECT_TRUE(WaitStatus([](const LiveStatus& s) { return s.LastError == "Niet ingelogd"; }));
    EXPECT_FALSE(agent_->status().Connected);
    EXPECT_EQ(RequestsTo(path).size(), before + 1);
    EXPECT_EQ(LogCapture::Count("fout: "), 0);
    Stop();
  }
}

// A sign-out at the server ends the token while a poll waits: that poll's
// refusal of the token is no revocation, and no notice is left for the
// sign-in form.
TEST_F(JobLoopTest, ARefusalAfterASignOutLeavesNoNotice) {
  LogCapture::Clear();
  SignIn();
  server_.Respond([this](const test::RecordedRequest& req) -> std::optional<Reply> {
    if (req.target != "/api/agent/jobs/next") return std::nullopt;
    // The sign-out has cleared the token here before the poll's answer.
    (void)store_->ChangeWithoutNotice([](Config& c) { c.Token.clear(); });
    return JSONReply(401, R"({"message":"token ingetrokken"})");
  });
  Start();
  ASSERT_TRUE(LogCapture::WaitFor(test::kIdle));
  server_.Respond(nullptr);
  EXPECT_EQ(LogCapture::Count("token ongeldig of ingetrokken"), 0);
  EXPECT_EQ(store_->Get().Notice, "");
  EXPECT_EQ(store_->Get().Token, "");
  Stop();
}

TEST_F(JobLoopTest, AHelloGoesOutAgainAfterItsInterval) {
  SignIn();
  server_.Handle("/api/agent/jobs/next", Reply(204).After(5ms));
  AgentOptions options = Options();
  options.check_every = 10ms;
  options.hello_every = 50ms;
  Start(options);
  ASSERT_TRUE(WaitRequests("/api/agent/hello", 3));
  const auto hellos = RequestsTo("/api/agent/hello");
  EXPECT_EQ(hellos[1].body, hellos[0].body);
  EXPECT_EQ(LogCapture::Count("verbonden met "), 1);
}

TEST_F(JobLoopTest, BackOffDoublesToAMinuteAndOnlyAPollResetsIt) {
  SignIn();
  // The hello fails twice, then eight polls fail, one succeeds, one fails.
  server_.Enqueue("/api/agent/hello", JSONReply(503, R"({"message":"onderhoud"})"));
  server_.Enqueue("/api/agent/hello", JSONReply(502, ""));
  for (int i = 0; i < 8; ++i) server_.Enqueue("/api/agent/jobs/next", JSONReply(503, R"({"message":"onderhoud"})"));
  server_.Enqueue("/api/agent/jobs/next", Reply(204));
  server_.Enqueue("/api/agent/jobs/next", JSONReply(500, ""));
  Start();
  // The eleventh poll is the one that the server holds.
  ASSERT_TRUE(WaitRequests("/api/agent/jobs/next", 11));
  ASSERT_TRUE(LogCapture::WaitFor("fout: ", 11));
  using std::chrono::seconds;
  EXPECT_THAT(waits_->Backoffs(), ElementsAre(seconds(1), seconds(2), seconds(4), seconds(8), seconds(16), seconds(32),
                                              seconds(60), seconds(60), seconds(60), seconds(60), seconds(1)));
  std::vector<std::string> shown;
  std::string first;
  for (const std::string& m : LogCapture::Messages()) {
    if (!m.starts_with("fout: ")) continue;
    if (first.empty()) first = m;
    shown.push_back(m.substr(m.rfind("(opnieuw over ")));
  }
  EXPECT_THAT(shown,
              ElementsAre("(opnieuw over 1s)", "(opnieuw over 2s)", "(opnieuw over 4s)", "(opnieuw over 8s)",
                          "(opnieuw over 16s)", "(opnieuw over 32s)", "(opnieuw over 1m0s)", "(opnieuw over 1m0s)",
                          "(opnieuw over 1m0s)", "(opnieuw over 1m0s)", "(opnieuw over 1s)"));
  EXPECT_EQ(first, "fout: server: onderhoud (HTTP 503) (opnieuw over 1s)") << LogCapture::Text();
  // A hello follows each failed poll: the first answered one of the cycle
  // names the account, each later one after a failure says that the
  // connection is back. The last one's answer shows in the status while the
  // poll is held.
  EXPECT_EQ(RequestsTo("/api/agent/hello").size(), 12U);
  int named = 0;
  for (const std::string& m : LogCapture::Messages()) named += m.starts_with("verbonden met ") ? 1 : 0;
  EXPECT_EQ(named, 1) << LogCapture::Text();
  EXPECT_EQ(LogCapture::Count("weer verbonden met " + server_.URL()), 9) << LogCapture::Text();
  EXPECT_TRUE(agent_->status().Connected);
  EXPECT_EQ(agent_->status().LastError, "");
}

// After a failed poll the next try is a hello, which the server answers at
// once: its answer shows the connection again (while the next poll is held)
// and logs one line, however many tries failed in between.
TEST_F(JobLoopTest, AfterAFailedPollAHelloComesFirstAndItsAnswerIsTheRecovery) {
  SignIn();
  server_.Enqueue("/api/agent/hello", HelloReply("[]", 0));
  server_.Enqueue("/api/agent/jobs/next", JSONReply(503, R"({"message":"onderhoud"})"));
  server_.Enqueue("/api/agent/hello", JSONReply(502, ""));
  server_.Enqueue("/api/agent/hello", HelloReply("[]", 0).Held());
  Start();
  ASSERT_TRUE(WaitRequests("/api/agent/hello", 3));
  // Until the server answers, the status shows the last failure.
  const LiveStatus away = agent_->status();
  EXPECT_FALSE(away.Connected);
  EXPECT_EQ(away.LastError, "server antwoordde HTTP 502");

  server_.Release();
  ASSERT_TRUE(WaitRequests("/api/agent/jobs/next", 2));
  const LiveStatus back = agent_->status();
  EXPECT_TRUE(back.Connected);
  EXPECT_EQ(back.LastError, "");
  std::vector<std::string> order;
  for (const auto& r : server_.Requests()) order.push_back(r.target);
  EXPECT_THAT(order, ElementsAre("/api/agent/hello", "/api/agent/jobs/next", "/api/agent/hello", "/api/agent/hello",
                                 "/api/agent/jobs/next"));
  std::vector<std::string> lines;
  for (const std::string& m : LogCapture::Messages()) {
    if (m.starts_with("fout: ") || m.find("verbonden met ") != std::string::npos) lines.push_back(m);
  }
  EXPECT_THAT(lines,
              ElementsAre("verbonden met " + server_.URL() + " als \"Kassa 1\" (team Winkel), 0 printer(s)",
                          "fout: server: onderhoud (HTTP 503) (opnieuw over 1s)",
                          "fout: server antwoordde HTTP 502 (opnieuw over 2s)", "weer verbonden met " + server_.URL()));
}

TEST_F(JobLoopTest, ReportsRetryServerFaultsOnly) {
  struct Case {
    std::vector<int> answers;  // one per attempt
    std::size_t attempts;
    std::vector<Duration> sleeps;
    std::string logged;
  };
  using std::chrono::seconds;
  const Case cases[] = {
      {{500, 503, 200}, 3, {seconds(1), seconds(2)}, "melden mislukt"},
      {{400}, 1, {}, "niet geaccepteerd: server: nee (HTTP 400)"},
      {{401}, 1, {}, ""},
      {{500, 500, 500, 500, 500, 500},
       5,
       {seconds(1), seconds(2), seconds(4), seconds(8), seconds(16)},
       "melden mislukt"},
  };
  SignIn();
  Start();
  std::int64_t id = 60;
  for (const Case& c : cases) {
    ++id;
    SCOPED_TRACE(id);
    const std::string path = Sprintf("/api/agent/jobs/%d/result", id);
    for (int status : c.answers) server_.Enqueue(path, JSONReply(status, status == 400 ? R"({"message":"nee"})" : ""));
    const std::size_t slept = waits_->Sleeps().size();
    LogCapture::Clear();
    Deliver(jobJSON(id, "net:127.0.0.1:1", 1, "QQ=="));
    ASSERT_TRUE(WaitRequests(path, c.attempts));
    agent_->results().Wait();
    EXPECT_EQ(RequestsTo(path).size(), c.attempts);
    const auto sleeps = waits_->Sleeps();
    EXPECT_EQ(std::vector<Duration>(sleeps.begin() + static_cast<std::ptrdiff_t>(slept), sleeps.end()), c.sleeps);
    const std::string prefix = Sprintf("resultaat job %d ", id);
    if (c.logged.empty()) {
      EXPECT_EQ(LogCapture::Count(prefix), 0);
    } else {
      EXPECT_EQ(LogCapture::Count(prefix + c.logged), static_cast<int>(c.sleeps.empty() ? 1 : c.sleeps.size()))
          << LogCapture::Text();
    }
  }
}

TEST_F(JobLoopTest, AStopWaitsForARetryingReportOnlyUpToItsBound) {
  SignIn();
  server_.Handle("/api/agent/jobs/70/result", JSONReply(500, ""));
  waits_->hold_sleeps = true;
  AgentOptions options = Options();
  options.results_wait = 100ms;
  Start(options);
  Deliver(jobJSON(70, "net:127.0.0.1:1", 1, "QQ=="));
  ASSERT_TRUE(WaitRequests("/api/agent/jobs/70/result", 1));
  ASSERT_TRUE(LogCapture::WaitFor("resultaat job 70 melden mislukt"));
  Stop();
  EXPECT_EQ(LogCapture::Count("afsluiten zonder alle resultaten te melden"), 1);
  // The report lives on after the stop and finishes its attempts.
  waits_->ReleaseSleeps();
  agent_->results().Wait();
  EXPECT_EQ(RequestsTo("/api/agent/jobs/70/result").size(), 5U);
}

TEST_F(JobLoopTest, ANewPrinterIsAnnouncedAtTheNextCheck) {
  SignIn();
  // Polls answer at once here, so that the checks come round.
  server_.Handle("/api/agent/jobs/next", Reply(204).After(20ms));
  AgentOptions options = Options();
  options.check_every = 50ms;
  Start(options);
  ASSERT_TRUE(WaitRequests("/api/agent/jobs/next", 5));
  EXPECT_EQ(RequestsTo("/api/agent/hello").size(), 1U);
  // A network printer joins the configuration without a new cycle, as a
  // spooler queue joins the spooler.
  ASSERT_TRUE(store_->ChangeWithoutNotice([](Config& c) { c.NetworkPrinters.push_back({"Bar", "10.1.2.3", 9100}); }));
  ASSERT_TRUE(WaitRequests("/api/agent/hello", 2));
  const auto body = json::Parse(RequestsTo("/api/agent/hello")[1].body).value();
  bool found = false;
  for (const auto& p : body["printers"]) found = found || p["key"] == "net:10.1.2.3:9100";
  EXPECT_TRUE(found) << body.dump();
  EXPECT_EQ(LogCapture::Count("verbonden met "), 1);
  EXPECT_TRUE(WaitStatus([](const LiveStatus& s) {
    for (const auto& p : s.Local) {
      if (p.Key == "net:10.1.2.3:9100") return true;
    }
    return false;
  }));
}

TEST_F(JobLoopTest, SigningOutAbandonsAHeldPollAtOnce) {
  SignIn();
  Start();
  ASSERT_TRUE(WaitRequests("/api/agent/jobs/next", 1));
  ASSERT_TRUE(store_->Update([](Config& c) { c.Token.clear(); }));
  // The poll is held for good: only abandoning it lets the new cycle start.
  ASSERT_TRUE(LogCapture::WaitFor(test::kIdle));
  EXPECT_EQ(LogCapture::Count("configuratie gewijzigd, opnieuw verbinden"), 1);
  EXPECT_EQ(LogCapture::Count("fout: "), 0);
}

// A printer added while a poll is held leaves that poll alone: the new list
// goes to the server beside it, no second poll starts before the first is
// answered, and the job that the held poll brings for the new printer
// prints once.
TEST_F(JobLoopTest, APrinterAddedWhileAPollIsHeldKeepsThePoll) {
  auto printer = Printer();
  ASSERT_TRUE(printer);
  const std::string key = "net:127.0.0.1:" + std::to_string(printer->Port());
  SignIn();
  server_.Enqueue("/api/agent/jobs/next", JSONReply(200, jobJSON(81, key, 1, EncodeBase64(kReceipt))).Held());
  server_.Handle("/api/agent/jobs/81/result", Reply(200));
  Start();
  ASSERT_TRUE(WaitRequests("/api/agent/jobs/next", 1));
  ASSERT_THAT(store_->Update([&](Config& c) {
    c.NetworkPrinters.push_back({"Bar", "127.0.0.1", printer->Port()});
  }),
              IsOk());
  ASSERT_TRUE(WaitRequests("/api/agent/hello", 2));
  const auto body = json::Parse(RequestsTo("/api/agent/hello")[1].body).value();
  bool announced = false;
  for (const auto& p : body["printers"]) announced = announced || p["key"] == key;
  EXPECT_TRUE(announced) << body.dump();
  EXPECT_EQ(RequestsTo("/api/agent/jobs/next").size(), 1U);

  server_.Release();
  EXPECT_EQ(ResultBody(81), R"({"status":"done"})");
  auto got = printer->Received(0);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(*got, kReceipt);
  EXPECT_EQ(printer->Accepted(), 1U);
  EXPECT_EQ(LogCapture::Count("configuratie gewijzigd"), 0);
  EXPECT_EQ(LogCapture::Count("verbonden met "), 1);
}

// A network printer out of paper is read as such at the printer check and
// shown from then on; its jobs still go to it.
TEST_F(JobLoopTest, NetworkPrinterStatesAreReadAtThePrinterCheck) {
  auto printer = Printer();
  ASSERT_NE(printer, nullptr);
  printer->AnswerStatus({{1, 0x1e}, {2, 0x32}, {4, 0x72}});
  Result<int> closed = test::ClosedPort();
  ASSERT_THAT(closed, IsOk());
  const std::string key = Sprintf("net:127.0.0.1:%d", printer->Port());
  const std::string off = Sprintf("net:127.0.0.1:%d", *closed);
  ASSERT_TRUE(store_->Update([&](Config& c) {
    c.NetworkPrinters = {{"Bon", "127.0.0.1", printer->Port()}, {"Uit", "127.0.0.1", *closed}};
  }));
  SignIn();
  server_.Handle("/api/agent/jobs/8/result", Reply(200));
  AgentOptions options = Options();
  options.probe = nullptr;  // the real question over TCP
  Start(std::move(options));
  const auto stateOf = [&](const std::string& k) {
    for (const PrinterStateEntry& e : agent_->PrinterStates()) {
      if (e.Key == k) return e.State;
    }
    return PrinterState::kUnknown;
  };
  (void)Eventually([&] { return stateOf(key) == PrinterState::kPaperOut && stateOf(off) == PrinterState::kOffline; });
  EXPECT_EQ(stateOf(key), PrinterState::kPaperOut);
  EXPECT_EQ(stateOf(off), PrinterState::kOffline);
  EXPECT_TRUE(LogCapture::WaitFor("printer " + key + ": Papier op"));

  Deliver(jobJSON(8, key, 1, EncodeBase64(kReceipt)));
  EXPECT_EQ(ResultBody(8), R"({"status":"done"})");
  Result<std::string> printed = printer->Received(1);
  ASSERT_THAT(printed, IsOk());
  EXPECT_EQ(*printed, kReceipt);
}

}  // namespace
}  // namespace qb
