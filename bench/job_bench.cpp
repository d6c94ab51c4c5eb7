// The agent's overhead per job: from the print server releasing a held poll
// with a job to the last byte at a loopback TCP printer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "base/base64.h"
#include "base/format.h"
#include "core/agent/agent.h"
#include "core/logging/log.h"
#include "support/fake_print_server.h"
#include "support/printer_listener.h"

namespace qb::bench {
namespace {

using Clock = std::chrono::steady_clock;

bool discard(std::string_view) { return true; }

// The reply stays open until the server's Release, so the agent sits in its poll and the clock can
// start at a known moment. The base64 text is built once and shared by all the jobs; only id and
// port differ.
test::Reply heldJob(std::int64_t id, int port) {
  // A receipt of about 600 bytes, cut at its end.
  static const std::string data = [] {
    std::string receipt(603, 'x');
    // Overwrites bytes 600 to 602, so the receipt stays 603 bytes long and ends with the cut.
    receipt.replace(600, 3, "\x1dV\x01");
    return EncodeBase64(receipt);
  }();
  return test::Reply(200,
                     Sprintf(R"({"id":%d,"printer_key":"net:127.0.0.1:%d","title":"Bon","content_type":"escpos",)"
                             R"("copies":1,"data_base64":"%s"})",
                             id, port, data),
                     {{"Content-Type", "application/json"}})
      .Held();
}

// Counts over the server's whole request log, so callers compare against a running total.
std::size_t pollsSeen(const test::FakePrintServer& server) {
  std::size_t n = 0;
  for (const auto& r : server.Requests()) n += r.target == "/api/agent/jobs/next" ? 1 : 0;
  return n;
}

void BM_JobOverhead(benchmark::State& state) {
  const LogSink old = SetConsoleSinkForTest(&discard);
  const auto dir = std::filesystem::temp_directory_path() / ("qb-bench-job-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  test::FakePrintServer server;
  auto printer = test::PrinterListener::Start().value();
  server.Handle("/api/agent/hello", test::Reply(200, R"({"device":{"name":"Kassa"},"team":{"name":"Winkel"}})"));
  server.Handle("/api/agent/jobs/next", test::Reply(204).Held());
  auto store = NewConfigStore((dir / "config.json").string()).value();
  (void)store->Update([&](Config& c) {
    c.ServerURL = server.URL();
    c.Token = "t";
    c.NetworkPrinters = {{"Bon", "127.0.0.1", printer->Port()}};
  });
  store->Changed().TryTake();
  Agent agent(store, "", std::make_shared<PrintLog>((dir / "print-log.csv").string()));

  std::int64_t id = 1;
  server.Handle("/api/agent/jobs/1/result", test::Reply(200));
  // Job 1 is queued before the agent starts, so that its first poll is the one that holds it.
  server.Enqueue("/api/agent/jobs/next", heldJob(id, printer->Port()));
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread runner([&agent, c = ctx] { agent.Run(c); });
  while (pollsSeen(server) < 1) std::this_thread::sleep_for(std::chrono::microseconds(100));

  std::vector<double> micros;
  std::size_t received = 0;
  for (auto _ : state) {
    // Job id + 1 and its result route must be ready before the release: once job id is out, the
    // agent may poll again at once. In the first pass job 2 is queued while job 1 is held.
    server.Handle(Sprintf("/api/agent/jobs/%d/result", id + 1), test::Reply(200));
    server.Enqueue("/api/agent/jobs/next", heldJob(id + 1, printer->Port()));
    const auto t0 = Clock::now();
    server.Release();
    if (!printer->Received(received++)) {
      // Leaves only the loop, so the agent is still stopped and joined below.
      state.SkipWithError("the job did not arrive");
      break;
    }
    const auto t1 = Clock::now();
    const double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
    micros.push_back(us);
    // Manual time is given in seconds.
    state.SetIterationTime(us / 1e6);
    ++id;
    // The next poll is held with the next job before the clock runs again.
    while (pollsSeen(server) < static_cast<std::size_t>(id)) std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  // Cancelled before the release, so that a poll that returns finds the agent already told to
  // stop.
  cancel();
  server.Release();
  runner.join();
  agent.results().Wait();
  SetConsoleSinkForTest(old);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (!micros.empty()) {
    std::sort(micros.begin(), micros.end());
    // With all 300 samples this is sorted index 150, and the p90 is index 270.
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p90_us"] = micros[micros.size() * 9 / 10];
  }
}
// A fixed count avoids calibration runs, each of which would set up a server and an agent again.
BENCHMARK(BM_JobOverhead)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace
}  // namespace qb::bench
