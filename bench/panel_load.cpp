// The panel's loopback server under load: "GET /api/status" of a signed-in
// agent with a 20 MiB print log, first from one keep-alive client, then from
// 50 at once for 10 s while a sign-in is held open by the print server.
#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "core/panel/client.h"
#include "core/panel/ui.h"
#include "generated_log.h"
#include "panel_client.h"
#include "support/fake_print_server.h"
#include "support/printer_listener.h"

namespace qb::bench {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kLogSize = 20 * 1024 * 1024;
constexpr int kClients = 50;
constexpr auto kLoadTime = 10s;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Takes the times by value because it sorts them. The rate counts answers only, while span also
// includes the time that failed requests took.
void report(const char* what, std::vector<Clock::duration> times, long errors, Clock::duration span) {
  std::sort(times.begin(), times.end());
  // Picks the entry at q times the last index, rounded down: for 2,000 answers the median is entry
  // 999 and p99 is entry 1979.
  const auto at = [&times](double q) { return micros(times[static_cast<std::size_t>(q * (times.size() - 1))]); };
  std::printf("%s: %zu answers, %ld errors, %.0f requests/s, median %.0f µs, p99 %.0f µs\n", what, times.size(), errors,
              times.size() / std::chrono::duration<double>(span).count(), at(0.5), at(0.99));
}

int run() {
  const auto dir = std::filesystem::temp_directory_path() / ("quillbark-panel-load-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "print-log.csv", std::ios::binary) << GeneratedLog(kLogSize);

  test::FakePrintServer server;
  // Held until the Release near the end, so the sign-in sent below stays unanswered during the
  // whole load.
  server.Handle("/api/agent/login", test::Reply(200, "{}").Held());
  auto store = NewConfigStore((dir / "config.json").string()).value();
  (void)store->Update([](Config& c) {
    // The same server and address that GeneratedRow writes, so that all rows but every fiftieth
    // belong to the signed-in account.
    c.ServerURL = kServer;
    c.Token = "t";
    c.UserEmail = kEmail;
  });
  auto agent = std::make_shared<Agent>(store, "", std::make_shared<PrintLog>((dir / "print-log.csv").string()));
  // The port is chosen before the UI exists, since both the UI's address and the clients need it.
  const int port = test::ClosedPort().value();
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  auto ui = std::make_shared<UI>(agent, store, addr);
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto serving = std::async(std::launch::async, [ui, c = ctx] { return ui->Serve(c); });
  // Gives Serve time to start listening on its own thread. StatusClient connects once, in its
  // constructor, and does not retry, so one made too early would fail on every Ask.
  std::this_thread::sleep_for(300ms);

  {
    StatusClient client(port);
    (void)client.Ask();  // the first snapshot reads the whole print log
    std::vector<Clock::duration> times;
    long errors = 0;
    const auto start = Clock::now();
    for (int i = 0; i < 2000; ++i) {
      if (auto t = client.Ask()) {
        times.push_back(*t);
      } else {
        ++errors;
      }
    }
    report("one client, 2000 requests", times, errors, Clock::now() - start);
  }

  // A sign-in that the print server holds open all along.
  auto held = std::async(std::launch::async, [&addr, &server] {
    panel::Request req;
    req.method = "POST";
    req.target = "/api/login";
    req.body = R"({"server_url":")" + server.URL() + R"(","email":"a@b.nl","password":"x"})";
    return panel::Call(Context::Background(), addr, req, 60s);
  });
  // The load starts only after the login has reached the print server; otherwise part of it could
  // run with no sign-in open. The call's limit of 60 s outlasts the 10 s load.
  server.WaitForRequests(1);

  // The clients and the fake print server live in this process too, so this figure and the later
  // ones include their memory.
  const long rss_before = residentKB();
  // One slot per client, all made before the threads start: each thread writes only to its own
  // index, so no lock is needed and no slot moves.
  std::vector<std::vector<Clock::duration>> times(kClients);
  std::vector<long> errors(kClients, 0);
  std::vector<std::thread> clients;
  const auto start = Clock::now();
  const auto until = start + kLoadTime;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      StatusClient client(port);
      while (Clock::now() < until) {
        if (auto t = client.Ask()) {
          times[i].push_back(*t);
        } else {
          ++errors[i];
        }
      }
    });
  }
  // Resident memory every 2 s while the load runs.
  std::string samples;
  // The end itself is included, so a 10 s load gives five samples, at 2, 4, 6, 8 and 10 s.
  for (auto next = start + 2s; next <= until; next += 2s) {
    std::this_thread::sleep_until(next);
    samples += " " + std::to_string(residentKB());
  }
  for (auto& t : clients) t.join();
  // Measured after the joins rather than taken as 10 s, because a request begun just before the
  // deadline is still finished and counted.
  const auto span = Clock::now() - start;
  const long rss_after = residentKB();
  std::vector<Clock::duration> all;
  long all_errors = 0;
  for (int i = 0; i < kClients; ++i) {
    all.insert(all.end(), times[i].begin(), times[i].end());
    all_errors += errors[i];
  }
  report("50 keep-alive clients for 10 s, a sign-in held open", all, all_errors, span);
  std::printf("resident memory: %ld kB before, every 2 s:%s, %ld kB after\n", rss_before, samples.c_str(), rss_after);
  // A wait of zero only looks at the state: timeout means that the login call has not returned
  // yet.
  std::printf("the held sign-in still waiting at the end: %s\n",
              held.wait_for(0s) == std::future_status::timeout ? "yes" : "no");

  // Must come before held.get(), which would otherwise block until the login call gives up.
  server.Release();
  (void)held.get();
  cancel();
  (void)serving.get();
  std::filesystem::remove_all(dir);
  // The exit code reflects the 50 clients' errors only; those of the single client are just
  // printed.
  return all_errors == 0 ? 0 : 1;
}

}  // namespace
}  // namespace qb::bench

int main() { return qb::bench::run(); }
