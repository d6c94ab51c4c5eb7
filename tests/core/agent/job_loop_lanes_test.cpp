// The job loop's lanes: a printer that takes a job and never lets go of it
// holds up no other printer, and the lanes hold no more jobs and bytes than
// their bounds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/base64.h"
#include "job_loop_fixture.h"
#include "support/eventually.h"
#include "support/result_matchers.h"

namespace qb {
namespace {

using namespace std::chrono_literals;
using test::IsOk;
using test::jobJSON;
using test::JobLoopTest;
using test::JSONReply;
using test::LogCapture;
using test::PrinterListener;
using test::Reply;

// Jobs for a kitchen printer that takes a connection and never reads, and
// for a bar printer that works. The first job's bytes are more than the
// connection's buffers hold, so it stays printing until the kitchen printer
// goes away.
class LanesTest : public JobLoopTest {
 protected:
  void SetUp() override {
    JobLoopTest::SetUp();
    auto dead = PrinterListener::Start(PrinterListener::Mode::kNeverRead);
    ASSERT_THAT(dead, IsOk());
    kitchen_ = std::move(*dead);
    bar_ = Printer();
    ASSERT_NE(bar_, nullptr);
    kitchen_key_ = Sprintf("net:127.0.0.1:%d", kitchen_->Port());
    bar_key_ = Sprintf("net:127.0.0.1:%d", bar_->Port());
    ASSERT_TRUE(store_->Update([&](Config& c) {
      c.NetworkPrinters = {{"Keuken", "127.0.0.1", kitchen_->Port()}, {"Bar", "127.0.0.1", bar_->Port()}};
    }));
    SignIn();
    for (int id = 1; id <= 9; ++id) server_.Handle(Sprintf("/api/agent/jobs/%d/result", id), Reply(200));
  }

  // Queues jobs for the polls to come, then answers the poll held now.
  void DeliverAll(const std::vector<std::string>& jobs) {
    for (const std::string& j : jobs) server_.Enqueue("/api/agent/jobs/next", JSONReply(200, j));
    server_.Release();
  }
  std::string Big(std::int64_t id) const {
    return jobJSON(id, kitchen_key_, 1, EncodeBase64(std::string(8 << 20, 'x')));
  }
  std::string Small(std::int64_t id, const std::string& key) const {
    return jobJSON(id, key, 1, EncodeBase64("bon " + std::to_string(id) + "\n"));
  }
  std::size_t Waiting(const std::string& key) const {
    for (const LaneQueue& q : agent_->Status().Queues) {
      if (q.Key == key) return static_cast<std::size_t>(q.Waiting);
    }
    return 0;
  }

  std::unique_ptr<PrinterListener> kitchen_;
  std::unique_ptr<PrinterListener> bar_;
  std::string kitchen_key_;
  std::string bar_key_;
};

TEST_F(LanesTest, ADeadPrinterHoldsUpNoOtherAndEachJobIsReportedOnce) {
  Start();
  ASSERT_TRUE(WaitRequests("/api/agent/jobs/next", 1));
  DeliverAll({Big(1), Small(2, kitchen_key_), Small(3, bar_key_), Small(2, kitchen_key_), Small(4, kitchen_key_),
              Small(5, bar_key_)});
  // The bar's jobs print, in the server's order, while the kitchen's first
  // still prints and two more wait behind it.
  EXPECT_EQ(ResultBody(3), R"({"status":"done"})");
  EXPECT_EQ(ResultBody(5), R"({"status":"done"})");
  EXPECT_EQ(bar_->Received(0).value_or(""), "bon 3\n");
  EXPECT_EQ(bar_->Received(1).value_or(""), "bon 5\n");
  EXPECT_TRUE(RequestsTo("/api/agent/jobs/1/result").empty());
  EXPECT_TRUE(kitchen_->WaitAccepted(0));
  EXPECT_EQ(LogCapture::Count("job 2 wacht al of wordt al geprint; niet opnieuw in de rij"), 1);
  EXPECT_EQ(Waiting(kitchen_key_), 2U);
  EXPECT_EQ(Waiting(bar_key_), 0U);

  // The kitchen printer goes away: its jobs fail, each reported once.
  kitchen_.reset();
  for (std::int64_t id : {1, 2, 4}) EXPECT_THAT(ResultBody(id), ::testing::HasSubstr(R"("status":"failed")"));
  EXPECT_TRUE(::qb::test::Eventually([&] { return agent_->Status().Queues.empty(); }));
  Stop();
  EXPECT_EQ(RequestsTo("/api/agent/jobs/2/result").size(), 1U);
  EXPECT_EQ(LogRows(5).size(), 5U);
}

TEST_F(LanesTest, WithTheLanesFullNoJobIsTakenUntilOneEnds) {
  AgentOptions options = Options();
  options.held_jobs = 3;
  Start(std::move(options));
  ASSERT_TRUE(WaitRequests("/api/agent/jobs/next", 1));
  DeliverAll({Big(1), Small(2, kitchen_key_), Small(3, kitchen_key_), Small(4, bar_key_)});
  // The first job prints (its connection is taken) before the others are
  // counted as waiting.
  ASSERT_TRUE(kitchen_->WaitAccepted(0));
  ASSERT_TRUE(::qb::test::Eventually([&] { return Waiting(kitchen_key_) == 2; }));
  // Three held: no further poll, and the bar's job stays with the server.
  const std::size_t polls = RequestsTo("/api/agent/jobs/next").size();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(RequestsTo("/api/agent/jobs/next").size(), polls);
  EXPECT_EQ(bar_->Accepted(), 0U);

  kitchen_.reset();
  EXPECT_EQ(ResultBody(4), R"({"status":"done"})");
  for (std::int64_t id : {1, 2, 3}) EXPECT_THAT(ResultBody(id), ::testing::HasSubstr(R"("status":"failed")"));
  Stop();
}

// The lanes hold at most their bound of decoded bytes: a job larger than
// the bound fails at once, and one that would pass it waits in the loop,
// which takes no further job until the printer lets go of one.
TEST_F(LanesTest, TheLanesHoldNoMoreBytesThanTheirBound) {
  AgentOptions options = Options();
  options.held_bytes = 12 << 20;
  Start(std::move(options));
  ASSERT_TRUE(WaitRequests("/api/agent/jobs/next", 1));
  DeliverAll({jobJSON(5, bar_key_, 1, EncodeBase64(std::string(13 << 20, 'x'))), Big(1), Big(2), Small(3, bar_key_)});
  EXPECT_EQ(ResultBody(5),
            R"({"error":"job van 13 MiB is groter dan de 12 MiB die de agent voor de printers vasthoudt",)"
            R"("status":"failed"})");
  ASSERT_TRUE(kitchen_->WaitAccepted(0));
  // Job 2 would pass the bound: it waits in the loop, not in a lane, and
  // the bar's job stays with the server.
  // The polls: the one held (released empty), then jobs 5, 1 and 2.
  ASSERT_TRUE(::qb::test::Eventually([&] { return RequestsTo("/api/agent/jobs/next").size() == 4; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(RequestsTo("/api/agent/jobs/next").size(), 4U);
  EXPECT_EQ(agent_->Status().Queues.size(), 0U);
  EXPECT_EQ(bar_->Accepted(), 0U);

  kitchen_.reset();
  EXPECT_EQ(ResultBody(3), R"({"status":"done"})");
  for (std::int64_t id : {1, 2}) EXPECT_THAT(ResultBody(id), ::testing::HasSubstr(R"("status":"failed")"));
  const auto rows = LogRows(4);
  ASSERT_EQ(rows.size(), 4U);
  EXPECT_EQ(rows.back().ID, 5);
  EXPECT_EQ(rows.back().Bytes, 13 << 20);
  Stop();
}

// The shop owner removes the dead printer while its lane holds jobs: the
// cycle and its poll go on, the bar is announced and prints meanwhile, and
// the job that waited fails at its turn, as its printer is gone.
TEST_F(LanesTest, RemovingADeadPrinterHoldsUpNothingAndItsWaitingJobFails) {
  Start();
  ASSERT_TRUE(WaitRequests("/api/agent/jobs/next", 1));
  DeliverAll({Big(1), Small(2, kitchen_key_)});
  // The first job prints (its connection is taken) before the others are
  // counted as waiting.
  ASSERT_TRUE(kitchen_->WaitAccepted(0));
  ASSERT_TRUE(::qb::test::Eventually([&] { return Waiting(kitchen_key_) == 1; }));
  ASSERT_TRUE(store_->Update([&](Config& c) { c.NetworkPrinters = {{"Bar", "127.0.0.1", bar_->Port()}}; }));
  ASSERT_TRUE(WaitRequests("/api/agent/hello", 2));
  Deliver(Small(3, bar_key_));
  EXPECT_EQ(ResultBody(3), R"({"status":"done"})");
  EXPECT_TRUE(RequestsTo("/api/agent/jobs/1/result").empty());

  kitchen_.reset();
  EXPECT_THAT(ResultBody(1), ::testing::HasSubstr(R"("status":"failed")"));
  EXPECT_THAT(ResultBody(2), ::testing::HasSubstr("staat niet op deze computer"));
  EXPECT_EQ(LogCapture::Count("niet begonnen"), 0);
  EXPECT_EQ(LogCapture::Count("configuratie gewijzigd"), 0);
  Stop();
}

TEST_F(LanesTest, AStopDropsTheJobsThatHaveNotStartedUnreported) {
  Start();
  ASSERT_TRUE(WaitRequests("/api/agent/jobs/next", 1));
  DeliverAll({Big(1), Small(2, kitchen_key_), Small(3, kitchen_key_)});
  // The first job prints (its connection is taken) before the others are
  // counted as waiting.
  ASSERT_TRUE(kitchen_->WaitAccepted(0));
  ASSERT_TRUE(::qb::test::Eventually([&] { return Waiting(kitchen_key_) == 2; }));
  std::thread stopping([this] { Stop(); });
  EXPECT_TRUE(LogCapture::WaitFor("2 job(s) niet begonnen; de server biedt ze opnieuw aan"));
  kitchen_.reset();  // the job printing ends
  stopping.join();
  agent_->results().Wait();
  EXPECT_THAT(ResultBody(1), ::testing::HasSubstr(R"("status":"failed")"));
  EXPECT_TRUE(RequestsTo("/api/agent/jobs/2/result").empty());
  EXPECT_TRUE(RequestsTo("/api/agent/jobs/3/result").empty());
  const auto rows = print_log_->Recent(server_.URL(), "kassa@example.nl", 50);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1U);
  EXPECT_EQ((*rows)[0].ID, 1);
}

}  // namespace
}  // namespace qb
