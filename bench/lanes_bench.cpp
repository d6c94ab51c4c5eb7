// A printer that does not answer beside ones that do: how long a bar
// receipt waits behind a kitchen printer that takes connections and never
// reads, how many jobs per second four printers take with lanes and with one
// printer at a time, and how many connections 100 polls cost.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/format.h"
#include "core/agent/agent.h"
#include "core/logging/log.h"
#include "support/fake_print_server.h"
#include "support/printer_listener.h"

namespace qb::bench {
namespace {

using Clock = std::chrono::steady_clock;
using test::PrinterListener;
using test::Reply;

bool discard(std::string_view) { return true; }

// A receipt of about 600 bytes, cut at its end, in base64.
std::string receiptBase64() {
  std::string receipt(603, 'x');
  receipt.replace(600, 3, "\x1dV\x01");
  return EncodeBase64(receipt);
}

Reply jobReply(std::int64_t id, int port, std::int64_t copies, const std::string& base64) {
  return Reply(200,
               Sprintf(R"({"id":%d,"printer_key":"net:127.0.0.1:%d","title":"Bon %d","content_type":"escpos",)"
                       R"("copies":%d,"data_base64":"%s"})",
                       id, port, id, copies, base64),
               {{"Content-Type", "application/json"}});
}

std::size_t requestsTo(const test::FakePrintServer& server, const std::string& target) {
  std::size_t n = 0;
  for (const auto& r : server.Requests()) n += r.target == target ? 1 : 0;
  return n;
}

std::size_t resultsSeen(const test::FakePrintServer& server) {
  std::size_t n = 0;
  for (const auto& r : server.Requests()) n += r.target.ends_with("/result") ? 1 : 0;
  return n;
}

// A signed-in agent against server with these network printers, running on
// a thread of its own until the object goes.
class RunningAgent {
 public:
  RunningAgent(test::FakePrintServer& server, const std::vector<int>& ports, AgentOptions options)
      : server_(server), dir_(std::filesystem::temp_directory_path() / Sprintf("qb-bench-lanes-%d", ++runs_)) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    server.Handle("/api/agent/hello", Reply(200, R"({"device":{"name":"Kassa"},"team":{"name":"Winkel"}})"));
    auto store = NewConfigStore((dir_ / "config.json").string()).value();
    (void)store->Update([&](Config& c) {
      c.ServerURL = server.URL();
      c.Token = "t";
      for (std::size_t i = 0; i < ports.size(); ++i) {
        c.NetworkPrinters.push_back({Sprintf("Printer %d", i + 1), "127.0.0.1", ports[i]});
      }
    });
    store->Changed().TryTake();
    options.probe = [](const std::string&, bool) { return PrinterState::kUnknown; };
    agent_ = std::make_unique<Agent>(store, "", std::make_shared<PrintLog>((dir_ / "print-log.csv").string()),
                                     std::move(options));
    auto [ctx, cancel] = WithCancel(Context::Background());
    cancel_ = cancel;
    runner_ = std::thread([this, c = ctx] { agent_->Run(c); });
  }
  ~RunningAgent() {
    cancel_();
    server_.Release();
    runner_.join();
    agent_->results().Wait();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  RunningAgent(const RunningAgent&) = delete;
  RunningAgent& operator=(const RunningAgent&) = delete;

 private:
  static inline int runs_ = 0;
  test::FakePrintServer& server_;
  std::filesystem::path dir_;
  std::unique_ptr<Agent> agent_;
  CancelFunc cancel_;
  std::thread runner_;
};

void waitFor(const std::function<bool()>& ok) {
  while (!ok()) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Five three-copy jobs for a kitchen printer that never reads (the first
// copy is more than the connection's buffers hold), then bar receipts one
// after the other: release of the held poll to the last byte at the bar.
void behindADeadPrinter() {
  test::FakePrintServer server;
  server.Handle("/api/agent/jobs/next", Reply(204).Held());
  for (int id = 1; id <= 40; ++id) server.Handle(Sprintf("/api/agent/jobs/%d/result", id), Reply(200));
  auto kitchen = PrinterListener::Start(PrinterListener::Mode::kNeverRead).value();
  auto bar = PrinterListener::Start().value();
  const std::string big = EncodeBase64(std::string(8 << 20, 'x'));
  const std::string receipt = receiptBase64();
  // The polls take the kitchen's jobs at once; the sixth holds the first
  // bar receipt until it is released.
  for (int id = 1; id <= 5; ++id) server.Enqueue("/api/agent/jobs/next", jobReply(id, kitchen->Port(), 3, big));
  server.Enqueue("/api/agent/jobs/next", jobReply(10, bar->Port(), 1, receipt).Held());
  std::vector<double> ms;
  {
    RunningAgent agent(server, {kitchen->Port(), bar->Port()}, {});
    (void)kitchen->WaitAccepted(0);
    for (std::size_t run = 0; run < 20; ++run) {
      waitFor([&] { return requestsTo(server, "/api/agent/jobs/next") >= 6 + run; });
      // The next poll holds the next receipt.
      server.Enqueue("/api/agent/jobs/next", jobReply(11 + static_cast<int>(run), bar->Port(), 1, receipt).Held());
      const auto t0 = Clock::now();
      server.Release();
      if (!bar->Received(run)) {
        std::printf("the bar receipt did not arrive\n");
        return;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    kitchen.reset();  // the kitchen's jobs end, so that the agent can stop
  }
  std::sort(ms.begin(), ms.end());
  std::printf("bar receipt behind a dead printer with 5 x 3 copies queued: median %.2f ms, max %.2f ms (20 runs)\n",
              ms[ms.size() / 2], ms.back());
}

// 1,000 jobs over four printers, all waiting at the server: jobs per second
// from the first poll's answer to the last result report.
double thousandJobs(std::size_t lane_workers) {
  test::FakePrintServer server;
  std::vector<std::unique_ptr<PrinterListener>> printers;
  std::vector<int> ports;
  for (int i = 0; i < 4; ++i) {
    printers.push_back(PrinterListener::Start().value());
    ports.push_back(printers.back()->Port());
  }
  server.Handle("/api/agent/jobs/next", Reply(204).Held());
  constexpr int kJobs = 1000;
  const std::string receipt = receiptBase64();
  for (int id = 1; id <= kJobs; ++id) {
    server.Handle(Sprintf("/api/agent/jobs/%d/result", id), Reply(200));
    server.Enqueue("/api/agent/jobs/next", jobReply(id, ports[static_cast<std::size_t>(id % 4)], 1, receipt));
  }
  AgentOptions options;
  options.lane_workers = lane_workers;
  double per_second = 0;
  {
    RunningAgent agent(server, ports, options);
    const auto t0 = Clock::now();
    waitFor([&] { return resultsSeen(server) >= kJobs; });
    per_second = kJobs / std::chrono::duration<double>(Clock::now() - t0).count();
  }
  return per_second;
}

// Polls that the server answers at once with "no job": the connections the
// agent opened for 100 of them (and the hello).
void connectionsPerPolls() {
  test::FakePrintServer server;
  server.Handle("/api/agent/jobs/next", Reply(204));
  std::size_t connections = 0;
  {
    RunningAgent agent(server, {}, {});
    waitFor([&] { return requestsTo(server, "/api/agent/jobs/next") >= 100; });
    connections = server.Connections();
  }
  std::printf("connections for a hello and 100 polls: %zu\n", connections);
}

}  // namespace
}  // namespace qb::bench

int main() {
  using namespace qb::bench;
  const qb::LogSink old = qb::SetConsoleSinkForTest(&discard);
  behindADeadPrinter();
  const double lanes = thousandJobs(8);
  const double serial = thousandJobs(1);
  std::printf("1,000 jobs over 4 printers: %.0f jobs/s with lanes, %.0f jobs/s one printer at a time (%.1fx)\n", lanes,
              serial, lanes / serial);
  connectionsPerPolls();
  qb::SetConsoleSinkForTest(old);
  return 0;
}
