// Faults from the network under a running agent. Between the agent and the
// fake print server sits a proxy that spoils answers (a reset, an answer cut
// short, a web page, a body past the cap, headers without end, a trickle) or
// refuses connections; the server hands a job out again when its result does
// not come, as a print server does. And printers that fail mid-job.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <future>
#include <map>
#include <set>

#include "agent_harness.h"
#include "base/base64.h"
#include "core/printers/network.h"
#include "core/printers/printers.h"
#include "support/fault_proxy.h"
#include "support/handle_count.h"
#include "support/printer_listener.h"
#include "support/result_matchers.h"
#include "support/wine.h"

namespace qb {
namespace {

using namespace std::chrono_literals;
using test::AgentHarness;
using test::Eventually;
using test::FaultProxy;
using test::IsOk;
using test::JSONReply;
using test::LogCapture;
using test::PrinterListener;
using test::RecordedRequest;
using test::Reply;
using Fault = FaultProxy::Fault;

// How long a wait of a fault run may take (minutes under the sanitizers).
constexpr Duration kRunBound = 120s;

std::string JobJSON(std::int64_t id, const std::string& key, const std::string& data) {
  return R"({"id":)" + std::to_string(id) + R"(,"printer_key":")" + key + R"(","title":"Bon )" + std::to_string(id) +
         R"(","content_type":"escpos","copies":1,"data_base64":")" + EncodeBase64(data) + R"("})";
}

// The server's side of the jobs: each poll hands out the first job without
// a "done" result that is not out already; a job out for longer than the
// lease without a result is handed out again.
class JobDesk {
 public:
  JobDesk(std::int64_t first, std::int64_t count, std::string key) : first_(first), end_(first + count), key_(key) {}

  std::optional<Reply> Answer(const RecordedRequest& r) {
    std::lock_guard lock(mu_);
    if (r.target == "/api/agent/jobs/next") {
      const auto now = std::chrono::steady_clock::now();
      for (std::int64_t id = first_; id < end_; ++id) {
        if (done_.contains(id)) continue;
        auto out = handed_.find(id);
        if (out != handed_.end() && now - out->second < 500ms) continue;
        handed_[id] = now;
        ++handouts_;
        return JSONReply(200, JobJSON(id, key_, Data(id)));
      }
      return Reply(204).After(20ms);
    }
    constexpr std::string_view prefix = "/api/agent/jobs/";
    if (r.target.starts_with(prefix) && r.target.ends_with("/result")) {
      const std::int64_t id = std::stoll(r.target.substr(prefix.size()));
      ++results_[id];
      if (r.body == R"({"status":"done"})") done_.insert(id);
      return Reply(200);
    }
    return std::nullopt;
  }

  static std::string Data(std::int64_t id) { return "Bon " + std::to_string(id) + "\n"; }
  bool AllDone() {
    std::lock_guard lock(mu_);
    return static_cast<std::int64_t>(done_.size()) == end_ - first_;
  }
  std::size_t Handouts() {
    std::lock_guard lock(mu_);
    return handouts_;
  }

 private:
  std::mutex mu_;
  const std::int64_t first_;
  const std::int64_t end_;
  const std::string key_;
  std::map<std::int64_t, std::chrono::steady_clock::time_point> handed_;
  std::set<std::int64_t> done_;
  std::map<std::int64_t, int> results_;
  std::size_t handouts_ = 0;
};

class FaultTest : public AgentHarness {
 protected:
  void SetUp() override {
    auto printer = PrinterListener::Start();
    ASSERT_THAT(printer, IsOk());
    printer_ = std::move(*printer);
    key_ = "net:127.0.0.1:" + std::to_string(printer_->Port());
    SignIn({key_});
    ASSERT_TRUE(store_->Update([&](Config& c) { c.ServerURL = proxy_.URL(); }));
    store_->Changed().TryTake();
  }

  // Back-offs are counted, and waited for a millisecond only, so that a
  // stretch of failures doesn't spin.
  AgentOptions FaultOptions() {
    AgentOptions o = Options();
    o.wait = [inner = o.wait](const Context& ctx, Duration d) {
      inner(ctx, d);
      return ctx.Wait(1ms);
    };
    o.client_timeout = 5s;
    return o;
  }

  // Ends the agent when the returned guard goes, also when a test gives up
  // early: declared after a test's answers, it goes before them.
  [[nodiscard]] auto Ending() {
    return std::unique_ptr<FaultTest, void (*)(FaultTest*)>(this, [](FaultTest* t) { t->End(); });
  }

  // Stops the agent and waits for its reports; nothing of it stays, and
  // the server and proxy forget the test's answers.
  void End() {
    Stop();
    if (agent_) agent_->results().Wait();
    agent_.reset();
    server_.Respond(nullptr);
    proxy_.SetFaults(nullptr);
  }

  // What the printer received, per job text.
  std::map<std::string, int> Printed() {
    std::map<std::string, int> out;
    for (std::size_t i = 0; i < printer_->Accepted(); ++i) {
      Result<std::string> got = printer_->Received(i, 10s);
      if (got) ++out[*got];
    }
    return out;
  }

  test::FaultProxy proxy_{server_.Port()};
  std::unique_ptr<PrinterListener> printer_;
  std::string key_;
};

// Every back-off is the first one after a successful poll, or the one before
// doubled up to a minute.
void ExpectBackoffRule(const std::vector<Duration>& backoffs) {
  for (std::size_t i = 1; i < backoffs.size(); ++i) {
    if (backoffs[i] == 1s) continue;
    EXPECT_EQ(backoffs[i], std::min<Duration>(backoffs[i - 1] * 2, 60s)) << "back-off " << i;
  }
}

TEST_F(FaultTest, TwoHundredSpoiltAnswersLeaveEveryJobPrintedOnceAndReported) {
  JobDesk warmup(1, 1, key_);
  JobDesk desk(100, 40, key_);
  // Wine 8's WinHTTP crashes on a connection reset mid-answer (a page fault
  // in its read buffer) and reads an answer's head without end; Windows' own
  // ends both with an error. Under Wine those two are left out.
  const std::vector<Fault> kinds =
      test::UnderWine() ? std::vector<Fault>{Fault::kCutShort, Fault::kHTML}
                        : std::vector<Fault>{Fault::kReset, Fault::kCutShort, Fault::kHTML, Fault::kEndlessHeaders};
  std::atomic<std::size_t> spoilt = 0;
  unsigned seed = 12345;
  const auto ending = Ending();

  // The first run opens what stays open between runs (the print log, the
  // libraries' own state); the count of handles is taken after it.
  server_.Respond([&](const RecordedRequest& r) { return warmup.Answer(r); });
  Start(FaultOptions());
  ASSERT_TRUE(Eventually([&] { return warmup.AllDone(); }, kRunBound));
  End();
  std::this_thread::sleep_for(200ms);
  const int handles = test::OpenHandleCount();

  // Connection refused: the back-off doubles to a minute and stays there.
  proxy_.Refuse();
  const std::size_t before = waits_->Backoffs().size();
  Start(FaultOptions());
  ASSERT_TRUE(Eventually([&] { return waits_->Backoffs().size() >= before + 8; }, kRunBound));
  const std::vector<Duration> all = waits_->Backoffs();
  const std::vector<Duration> refused(all.begin() + static_cast<std::ptrdiff_t>(before),
                                      all.begin() + static_cast<std::ptrdiff_t>(before) + 8);
  EXPECT_THAT(refused, ::testing::ElementsAre(1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s));
  EXPECT_FALSE(agent_->status().Connected);
  EXPECT_THAT(agent_->status().LastError, ::testing::Not(::testing::IsEmpty()));

  // Then a run of jobs while about one answer in three is spoilt, until 200
  // were; a body past the cap only now and then, as it is 64 MiB each.
  server_.Respond([&](const RecordedRequest& r) { return desk.Answer(r); });
  proxy_.SetFaults([&](const std::string&) {
    seed = seed * 1103515245U + 12345U;
    if (spoilt >= 200 || (seed >> 16) % 3 != 0) return Fault::kNone;
    const std::size_t n = spoilt++;
    return n % 50 == 25 ? Fault::kHugeBody : kinds[n % kinds.size()];
  });
  ASSERT_TRUE(proxy_.Open());
  ASSERT_TRUE(Eventually([&] { return desk.AllDone() && proxy_.Played(Fault::kNone) > 0 && spoilt >= 200; }, 600s))
      << "spoilt " << spoilt << "\n"
      << LogCapture::Text();
  for (const Fault f : kinds) EXPECT_GT(proxy_.Played(f), 0U) << static_cast<int>(f);
  EXPECT_GT(proxy_.Played(Fault::kHugeBody), 0U);
  End();

  // Each job printed once; the print log holds it once, as printed.
  const std::map<std::string, int> printed = Printed();
  for (std::int64_t id = 100; id < 140; ++id) {
    const auto it = printed.find(JobDesk::Data(id));
    EXPECT_TRUE(it != printed.end() && it->second == 1) << "job " << id;
  }
  auto rows = print_log_->Recent(proxy_.URL(), "kassa@example.nl", 1000);
  ASSERT_TRUE(rows);
  std::map<std::int64_t, int> logged;
  for (const PrintLogEntry& e : *rows) {
    EXPECT_TRUE(e.OK) << e.ID << ": " << e.Error;
    ++logged[e.ID];
  }
  for (std::int64_t id = 100; id < 140; ++id) EXPECT_EQ(logged[id], 1) << "job " << id;
  EXPECT_GE(desk.Handouts(), 40U);

  ExpectBackoffRule(waits_->Backoffs());
  EXPECT_TRUE(Eventually([&] { return test::OpenHandleCount() <= handles; }, 10s))
      << test::OpenHandleCount() << " handles open, " << handles << " before";
}

// A poll answer (with a job) that comes one byte a second holds the poll
// until its time-out; the status is read all the while. The job comes again
// and prints.
TEST_F(FaultTest, ATrickleEndsAtTheTimeOutAndTheStatusAnswersMeanwhile) {
  JobDesk desk(1, 1, key_);
  bool first = true;
  const auto ending = Ending();
  server_.Respond([&](const RecordedRequest& r) { return desk.Answer(r); });
  proxy_.SetFaults([&](const std::string& target) {
    if (target != "/api/agent/jobs/next" || !first) return Fault::kNone;
    first = false;
    return Fault::kTrickle;
  });
  AgentOptions options = FaultOptions();
  options.poll_wait = 1s;  // the poll's time-out: 16 s
  Start(std::move(options));
  ASSERT_TRUE(Eventually([&] { return proxy_.Played(Fault::kTrickle) == 1; }, kRunBound));
  for (int i = 0; i < 10; ++i) {
    auto read = std::async(std::launch::async, [&] { return agent_->Status(); });
    ASSERT_EQ(read.wait_for(2s), std::future_status::ready) << "the status waited on the exchange";
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(Eventually([&] { return desk.AllDone(); }, 60s)) << LogCapture::Text();
  End();
  EXPECT_THAT(waits_->Backoffs(), ::testing::ElementsAre(1s));
  EXPECT_EQ(LogCapture::Count("fout: "), 1) << LogCapture::Text();
}

// Printers that fail: one that takes the connection and never reads, one
// that resets it mid-job, and one that takes one connection at a time while
// another sender holds it. Each job ends within its bound as failed, in the
// print log and at the server.
TEST_F(FaultTest, PrinterFaultsEndEachJobAsFailedAndReported) {
  // The printer's bounds, shortened: connecting 1 s, writing 1 s.
  AgentOptions options = FaultOptions();
  options.print = [](std::string_view key, std::string_view title, std::string_view type, std::string_view data) {
    if (!key.starts_with("net:")) return PrintJob(key, title, type, data);
    return printers::printNetwork(key.substr(4), data, {.connect = 1s, .write = 1s});
  };
  auto never_reads = PrinterListener::Start(PrinterListener::Mode::kNeverRead);
  auto resets = PrinterListener::Start(PrinterListener::Mode::kResetMidJob);
  auto one_at_a_time = PrinterListener::Start(PrinterListener::Mode::kOneAtATime);
  ASSERT_TRUE(never_reads && resets && one_at_a_time);
  const auto keyOf = [](const auto& l) { return "net:127.0.0.1:" + std::to_string(l->Port()); };

  // Another sender holds the one connection, and more wait in its backlog.
  boost::asio::io_context io;
  std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> hogs;
  int connected = 0;
  for (int i = 0; i < 4; ++i) {
    auto s = std::make_unique<boost::asio::ip::tcp::socket>(io);
    s->async_connect(
        {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>((*one_at_a_time)->Port())},
        [&connected](const boost::system::error_code& ec) { connected += ec ? 0 : 1; });
    hogs.push_back(std::move(s));
  }
  // The one taken and the one in the backlog; the rest wait for an answer.
  for (int i = 0; i < 100 && connected < 2; ++i) io.run_for(50ms);
  ASSERT_GE(connected, 2);
  ASSERT_TRUE((*one_at_a_time)->WaitAccepted(0, 5s));

  // Larger than what the system buffers, so that the write must wait.
  const std::string big(8 * 1024 * 1024, 'x');
  const struct {
    std::int64_t id;
    std::string key;
    std::string data;
  } jobs[] = {{1, keyOf(*never_reads), big}, {2, keyOf(*resets), big}, {3, keyOf(*one_at_a_time), "Bon 3\n"}};
  std::mutex mu;
  std::map<std::int64_t, std::string> results;
  std::size_t next = 0;
  const auto ending = Ending();
  server_.Respond([&](const RecordedRequest& r) -> std::optional<Reply> {
    std::lock_guard lock(mu);
    if (r.target == "/api/agent/jobs/next") {
      if (next == std::size(jobs)) return Reply(204).After(20ms);
      const auto& j = jobs[next++];
      return JSONReply(200, JobJSON(j.id, j.key, j.data));
    }
    if (r.target.ends_with("/result")) {
      results[std::stoll(r.target.substr(16))] = r.body;
      return Reply(200);
    }
    return std::nullopt;
  });
  ASSERT_TRUE(store_->ChangeWithoutNotice([&](Config& c) {
    for (const auto& j : jobs) c.NetworkPrinters.push_back({"", "127.0.0.1", std::stoll(j.key.substr(14))});
  }));
  Start(std::move(options));
  ASSERT_TRUE(Eventually(
      [&] {
        std::lock_guard lock(mu);
        return results.size() == std::size(jobs);
      },
      kRunBound));
  End();
  for (const auto& j : jobs) {
    SCOPED_TRACE(j.key);
    std::lock_guard lock(mu);
    EXPECT_THAT(results[j.id], ::testing::StartsWith(R"({"error":")"));
    EXPECT_THAT(results[j.id], ::testing::HasSubstr(R"("status":"failed")"));
    EXPECT_THAT(results[j.id], ::testing::Not(::testing::HasSubstr("staat niet op deze computer")));
  }
  auto rows = print_log_->Recent(proxy_.URL(), "kassa@example.nl", 10);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), std::size(jobs));
  for (const PrintLogEntry& e : *rows) {
    EXPECT_FALSE(e.OK) << e.ID;
    EXPECT_FALSE(e.Error.empty()) << e.ID;
  }
  EXPECT_EQ(LogCapture::Count(" mislukt: "), 3) << LogCapture::Text();
}

}  // namespace
}  // namespace qb
