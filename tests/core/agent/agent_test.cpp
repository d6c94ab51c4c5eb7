/*
 * Runs an agent on a worker thread over a scratch config store and checks how it idles without a
 * sign-in, starts over when the configuration changes, and limits its wait for unfinished reports
 * on stopping. The tests keep in step with that thread through the captured log: they wait for a
 * known line before they read the status or change the store. Each fixture test pairs Start with
 * Stop, which cancels the context and joins the thread. The last test reaches the agent through
 * the runtime instead.
 */
#include "core/agent/agent.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/printers/sumatra_path.h"
#include "core/run/runtime.h"
#include "support/fake_print_server.h"
#include "support/log_capture.h"
#include "support/result_matchers.h"
#include "support/scratch.h"

namespace qb {
namespace {

using test::MessageHas;
using namespace std::chrono_literals;
using test::IsOk;
using test::LogCapture;
using test::ScopedEnv;
using test::ScratchDir;

constexpr const char* kIdle = "niet ingelogd: open het Quillbark-venster of gebruik `quillbark-agent login`";
constexpr const char* kChanged = "configuratie gewijzigd, opnieuw verbinden";
constexpr const char* kUnreported = "afsluiten zonder alle resultaten te melden";

// Runs an agent on a fresh store in a thread of its own.
class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::Clear();
    store_ = NewConfigStore(dir_.Text("config.json")).value();
    AgentOptions options;
    // Kept short because one test leaves a report open until after Stop returns; the stop then
    // ends by this bound alone.
    options.results_wait = 50ms;
    agent_ = std::make_unique<Agent>(store_, "", std::make_shared<PrintLog>(dir_.Text("print-log.csv")), options);
  }
  void Start() {
    runner_ = std::thread([this] {
      agent_->Run(ctx_);
      stopped_ = true;
    });
  }
  void Stop() {
    // Cancelling comes first, since the join lasts until Run returns. Call this once per Start:
    // joining a thread that is no longer joinable throws.
    cancel_();
    runner_.join();
  }

  LogCapture capture_;
  ScratchDir dir_;
  std::shared_ptr<ConfigStore> store_;
  std::unique_ptr<Agent> agent_;
  Context ctx_ = Context::Background();
  CancelFunc cancel_;
  std::thread runner_;
  std::atomic<bool> stopped_{false};

 public:
  // Runs after the member initialisers, so the cancellable context replaces the plain background
  // one before Start can use it.
  AgentTest() { std::tie(ctx_, cancel_) = WithCancel(Context::Background()); }
};

TEST_F(AgentTest, IdlesNotSignedInAndStopsAtOnce) {
  Start();
  ASSERT_TRUE(LogCapture::WaitFor(kIdle));
  LiveStatus s = agent_->status();
  EXPECT_FALSE(s.Connected);
  EXPECT_EQ(s.LastError, "Niet ingelogd");
  Stop();
  EXPECT_EQ(LogCapture::Count(kUnreported), 0);
}

TEST_F(AgentTest, AChangeReplacesTheCycleAndResetsTheStatus) {
  Start();
  ASSERT_TRUE(LogCapture::WaitFor(kIdle));
  // Seeds one server printer and one local printer, so the checks below can tell the list that is
  // cleared from the list that is kept.
  agent_->setStatus([](LiveStatus& s) {
    s.Printers.push_back(ServerPrinter{});
    s.Local.push_back(PrinterInfo{"net:10.0.0.7:9100", "Bon", "network"});
  });
  ASSERT_TRUE(store_->Update([](Config& c) { c.SumatraPath = "C:\\Tools\\SumatraPDF.exe"; }));
  ASSERT_TRUE(LogCapture::WaitFor(kIdle, 2));
  std::string log = LogCapture::Text();
  // First change line against last idle line. Without a change line, find gives npos, the largest
  // value, and the check fails too.
  EXPECT_LT(log.find(kChanged), log.rfind(kIdle));
  EXPECT_EQ(ConfiguredSumatraPath(), "C:\\Tools\\SumatraPDF.exe");
  EXPECT_EQ(ConfiguredSumatraSetting().config_file, store_->Path());

  // The local printers survive the new cycle.
  EXPECT_EQ(agent_->status().Local.size(), 1U);

  // Signing in starts a signed-in cycle; the status shows no error and no
  // server printers until its first hello (held here).
  test::FakePrintServer server;
  server.Handle("/api/agent/hello", test::Reply(200).Held());
  ASSERT_TRUE(store_->Update([&](Config& c) {
    c.ServerURL = server.URL();
    c.Token = "t";
  }));
  ASSERT_TRUE(LogCapture::WaitFor(kChanged, 2));
  ASSERT_TRUE(server.WaitForRequests(1));
  LiveStatus s = agent_->status();
  EXPECT_FALSE(s.Connected);
  EXPECT_EQ(s.LastError, "");
  EXPECT_TRUE(s.Printers.empty());
  // Still the two from before signing in: the signed-in cycle adds no idle line.
  EXPECT_EQ(LogCapture::Count(kIdle), 2);
  Stop();
}

TEST_F(AgentTest, StoppingWaitsForReportsOnlyUpToItsBound) {
  agent_->results().Add();  // a report that does not finish
  Start();
  ASSERT_TRUE(LogCapture::WaitFor(kIdle));
  Stop();
  EXPECT_EQ(LogCapture::Count(kUnreported), 1);
  // Balances the Add above before the fixture destroys the agent.
  agent_->results().Done();
}

TEST(RuntimeTest, LogsStartAndStopAndRefusesAnInvalidConfig) {
  LogCapture capture;
  LogCapture::Clear();
  ScratchDir dir;
  ScopedEnv pd("ProgramData", dir.Text());
  std::string path = dir.Text("eigen/config.json");
  auto runtime = NewRuntime(path);
  ASSERT_THAT(runtime, IsOk());
  EXPECT_EQ((*runtime)->uiAddr(), "127.0.0.1:17717");
  EXPECT_FALSE((*runtime)->Agent->logPath().empty());
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread host([&, c = ctx] { (*runtime)->Run(c, false); });
  ASSERT_TRUE(LogCapture::WaitFor(kIdle));
  cancel();
  host.join();
  std::string log = LogCapture::Text();
  EXPECT_NE(log.find("Quillbark Agent dev gestart (config " + path + ")"), std::string::npos) << log;
  EXPECT_NE(log.find("Quillbark Agent gestopt"), std::string::npos);
  DetachLogFileForTest();
  runtime->reset();  // lets go of the data folder

  std::ofstream(os::Path(path)) << "{kapot";
  auto bad = NewRuntime(path);
  // Matches only the fixed start of the message, leaving the parser's own wording free.
  EXPECT_THAT(bad, MessageHas("config " + path + " is ongeldig: "));
  DetachLogFileForTest();
}

}  // namespace
}  // namespace qb
