// The panel's loopback server under heavy load, with a signed-in agent and a
// 20 MiB print log: 200 keep-alive clients asking "GET /api/status" for 60 s,
// then 1,000 connections that never send a request, while a new client asks
// now and then, until the server drops the idle ones at its header bound.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/os.h"
#include "core/panel/ui.h"
#include "generated_log.h"
#include "panel_client.h"
#include "support/printer_listener.h"

namespace qb::bench {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kLogSize = 20 * 1024 * 1024;
constexpr int kClients = 200;
constexpr auto kLoadTime = 60s;
constexpr int kIdle = 1000;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A new client's whole exchange: connecting, asking, reading the answer.
std::optional<Clock::duration> FreshAsk(int port) {
  // The clock starts before the client is built, so that connecting counts. The time that Ask
  // returns leaves the connection out and serves here only to tell success from failure.
  const auto start = Clock::now();
  StatusClient client(port);
  auto t = client.Ask();
  if (!t) return std::nullopt;
  return Clock::now() - start;
}

// Each client thread asks again as soon as it has its answer, so there are at most 200 requests
// under way at once. This thread meanwhile samples memory and threads, then joins the clients and
// merges their results.
void load(int port) {
  const long rss_before = residentKB();
  const long threads_before = processThreads();
  // Sized before the threads start, and each thread touches only index i, so the slots need no
  // lock. They are merged after the joins.
  std::vector<std::vector<Clock::duration>> times(kClients);
  std::vector<long> errors(kClients, 0);
  std::vector<std::thread> clients;
  const auto start = Clock::now();
  const auto until = start + kLoadTime;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      // Held by pointer so that it can be replaced: a StatusClient owns its io_context and socket
      // and cannot be assigned.
      auto client = std::make_unique<StatusClient>(port);
      while (Clock::now() < until) {
        if (auto t = client->Ask()) {
          times[i].push_back(*t);
        } else {
          ++errors[i];
          // A StatusClient does not reconnect by itself, so after a failure the thread goes on
          // with a new connection instead of counting errors on a dead one.
          client = std::make_unique<StatusClient>(port);
        }
      }
    });
  }
  std::string samples;
  std::string thread_samples;
  // With a 60 s load this takes six samples, the last one at the deadline itself.
  for (auto next = start + 10s; next <= until; next += 10s) {
    std::this_thread::sleep_until(next);
    samples += " " + std::to_string(residentKB());
    // The clients' own threads left out: what remains is the server's.
    thread_samples += " " + std::to_string(processThreads() - kClients);
  }
  for (auto& t : clients) t.join();
  const auto span = Clock::now() - start;
  std::vector<Clock::duration> all;
  long all_errors = 0;
  for (int i = 0; i < kClients; ++i) {
    all.insert(all.end(), times[i].begin(), times[i].end());
    all_errors += errors[i];
  }
  std::sort(all.begin(), all.end());
  // Rounds the index down, and gives 0 when no request was answered, where size() - 1 would wrap
  // around.
  const auto at = [&all](double q) {
    return all.empty() ? 0.0 : millis(all[static_cast<std::size_t>(q * (all.size() - 1))]);
  };
  std::printf("%d keep-alive clients for %lld s: %zu answers, %ld errors, %.0f requests/s, p50 %.2f ms, p99 %.2f ms\n",
              kClients, static_cast<long long>(kLoadTime.count()), all.size(), all_errors,
              all.size() / std::chrono::duration<double>(span).count(), at(0.5), at(0.99));
  std::printf("resident memory: %ld kB before, every 10 s:%s, %ld kB after\n", rss_before, samples.c_str(),
              residentKB());
  std::printf("threads besides the clients: %ld before, every 10 s:%s\n", threads_before, thread_samples.c_str());
}

// Opens the connections asynchronously, so that one thread can watch all 1,000: each has a read
// pending that ends when the server closes it. The calling thread meanwhile measures how quickly
// new clients are served.
void idle(int port) {
  // Declared before the sockets, so that it is destroyed after them; they must not outlive their
  // io_context.
  asio::io_context io;
  std::vector<std::unique_ptr<tcp::socket>> sockets;
  std::mutex mu;
  std::vector<double> dropped_after;  // seconds from connecting to the server's close
  // Shared by all the reads, since what arrives is never looked at; only the moment a read ends
  // matters.
  std::vector<char> scratch(16);
  // One common starting point, taken before the first connect, so the times of later connections
  // include the short while spent opening the earlier ones.
  const auto opened = Clock::now();
  for (int i = 0; i < kIdle; ++i) {
    auto s = std::make_unique<tcp::socket>(io);
    // Stays valid after the unique_ptr is moved into sockets, because the socket itself does not
    // move.
    tcp::socket* raw = s.get();
    raw->async_connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)},
                       [raw, &scratch, &mu, &dropped_after, opened](const boost::system::error_code& ec) {
                         // A connection that failed is not recorded, so the printed count of
                         // dropped ones can be lower than 1,000.
                         if (ec) return;
                         raw->async_read_some(
                             asio::buffer(scratch),
                             [&mu, &dropped_after, opened](const boost::system::error_code&, std::size_t) {
                               std::lock_guard lock(mu);
                               dropped_after.push_back(std::chrono::duration<double>(Clock::now() - opened).count());
                             });
                       });
    sockets.push_back(std::move(s));
  }
  // Started only after the connects are queued, because run() returns at once when it finds no
  // work. A single thread runs all the handlers.
  std::thread runner([&io] { io.run(); });
  std::this_thread::sleep_for(1s);

  // A new client every 200 ms while the idle ones are held.
  std::vector<double> fresh;
  long errors = 0;
  // Thirty asks with 200 ms between them spread over at least 6 s.
  for (int i = 0; i < 30; ++i) {
    if (auto t = FreshAsk(port)) {
      fresh.push_back(millis(*t));
    } else {
      ++errors;
    }
    std::this_thread::sleep_for(200ms);
  }
  runner.join();  // ends once every idle connection was dropped
  std::sort(fresh.begin(), fresh.end());
  // After the join no handler can add to the list any more, so it is read without the lock;
  // sorted, its front and back are the first and last drop.
  std::sort(dropped_after.begin(), dropped_after.end());
  std::printf("%d idle connections: a new client answered in %.2f ms median, %.2f ms at most (%zu asks, %ld errors)\n",
              kIdle, fresh.empty() ? 0.0 : fresh[fresh.size() / 2], fresh.empty() ? 0.0 : fresh.back(), fresh.size(),
              errors);
  std::printf("idle connections dropped by the server: %zu of %d, after %.1f s to %.1f s\n", dropped_after.size(),
              kIdle, dropped_after.empty() ? 0.0 : dropped_after.front(),
              dropped_after.empty() ? 0.0 : dropped_after.back());
}

int run() {
  // Two descriptors per connection live in this process.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  // A process may raise its soft limit as far as the hard one without extra rights. The 1,000 idle
  // connections alone need about 2,000 descriptors.
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  const auto dir = std::filesystem::temp_directory_path() / ("quillbark-panel-stress-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "print-log.csv", std::ios::binary) << GeneratedLog(kLogSize);
  auto store = NewConfigStore((dir / "config.json").string()).value();
  (void)store->Update([](Config& c) {
    c.ServerURL = kServer;
    c.Token = "t";
    c.UserEmail = kEmail;
  });
  auto agent = std::make_shared<Agent>(store, "", std::make_shared<PrintLog>((dir / "print-log.csv").string()));
  const int port = test::ClosedPort().value();
  auto ui = std::make_shared<UI>(agent, store, "127.0.0.1:" + std::to_string(port));
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto serving = std::async(std::launch::async, [ui, c = ctx] { return ui->Serve(c); });
  std::this_thread::sleep_for(300ms);
  (void)FreshAsk(port);  // the first snapshot reads the whole print log

  // The load goes first and joins its clients, so their 200 connections are gone before the idle
  // ones are opened.
  load(port);
  idle(port);

  // Serve runs until its context is cancelled, so this must precede the get() below; the directory
  // goes only after the server has stopped.
  cancel();
  (void)serving.get();
  std::filesystem::remove_all(dir);
  return 0;
}

}  // namespace
}  // namespace qb::bench

int main() {
  // As the agent's own programs do.
  qb::os::LimitAllocatorArenas();
  return qb::bench::run();
}
