// The job loop and the CUPS scheduler: a queue that appears while the agent
// runs, and a scheduler that accepts connections but never answers.
#include <gtest/gtest.h>

#include "agent_harness.h"
#include "support/cups_fixture.h"
#include "support/printer_listener.h"
#include "support/result_matchers.h"

namespace qb {
namespace {

using namespace std::chrono_literals;
using test::AgentHarness;
using test::CupsFixture;
using test::IsOk;
using test::LogCapture;
using test::PrinterListener;

class CupsJobLoopTest : public AgentHarness {
 protected:
  void SetUp() override {
    auto f = CupsFixture::Open();
    ASSERT_THAT(f, IsOk());
    fixture_.emplace(*f);
  }
  std::optional<CupsFixture> fixture_;
};

TEST_F(CupsJobLoopTest, ANewQueueIsAnnouncedAtTheNextCheck) {
  SignIn();
  server_.Handle("/api/agent/jobs/next", test::Reply(204).After(20ms));
  AgentOptions options = Options();
  options.check_every = 50ms;
  Start(options);
  ASSERT_TRUE(WaitRequests("/api/agent/jobs/next", 3));
  ASSERT_EQ(RequestsTo("/api/agent/hello").size(), 1U);
  ASSERT_TRUE(test::RunHostCommand(
      {"/usr/sbin/lpadmin", "-h", fixture_->MainServer(), "-p", "QbNieuw", "-E", "-v", "socket://127.0.0.1:9"}));
  const bool announced = WaitRequests("/api/agent/hello", 2);
  (void)test::RunHostCommand({"/usr/sbin/lpadmin", "-h", fixture_->MainServer(), "-x", "QbNieuw"});
  ASSERT_TRUE(announced);
  const auto body = json::Parse(RequestsTo("/api/agent/hello")[1].body).value();
  bool found = false;
  for (const auto& p : body["printers"]) found = found || (p["key"] == "sys:QbNieuw" && p["type"] == "system");
  EXPECT_TRUE(found) << body.dump();
}

// The snapshot asks the scheduler nothing: while the cycle's printer check
// hangs on a silent scheduler, snapshots answer and make no connection.
TEST_F(CupsJobLoopTest, ASilentSchedulerNeverHoldsUpTheSnapshot) {
  auto silent = PrinterListener::Start(PrinterListener::Mode::kNeverRead);
  ASSERT_THAT(silent, IsOk());
  test::ScopedEnv env("CUPS_SERVER", "127.0.0.1:" + std::to_string((*silent)->Port()));
  SignIn();
  Start();
  ASSERT_TRUE((*silent)->WaitAccepted(0));
  for (int i = 0; i < 3; ++i) {
    const qb::Status s = agent_->Status();
    EXPECT_FALSE(s.Connected);
  }
  EXPECT_EQ((*silent)->Accepted(), 1U);
  EXPECT_TRUE(RequestsTo("/api/agent/hello").empty());
  // Closing the scheduler's connection lets the check go on.
  silent->reset();
  EXPECT_TRUE(WaitRequests("/api/agent/hello", 1));
}

// A spooler that cannot be asked: logged at every check, and the hello goes
// out with the network printers all the same.
TEST_F(CupsJobLoopTest, AFailedListingStillSendsTheNetworkPrinters) {
  auto port = test::ClosedPort();
  ASSERT_TRUE(port);
  test::ScopedEnv env("CUPS_SERVER", "127.0.0.1:" + std::to_string(*port));
  ASSERT_TRUE(store_->Update([](Config& c) { c.NetworkPrinters = {{"Keuken", "10.0.0.7", 9100}}; }));
  SignIn();
  Start();
  ASSERT_TRUE(WaitRequests("/api/agent/hello", 1));
  EXPECT_EQ(LogCapture::Count("printers ophalen: "), 1) << LogCapture::Text();
  const auto body = json::Parse(RequestsTo("/api/agent/hello")[0].body).value();
  EXPECT_EQ(json::Compact(body["printers"]), R"([{"key":"net:10.0.0.7:9100","name":"Keuken","type":"network"}])");
  ASSERT_TRUE(WaitStatus([](const LiveStatus& s) { return s.Local.size() == 1; }));
}

}  // namespace
}  // namespace qb
