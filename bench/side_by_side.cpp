// quillbark-agent and the smallest Go long-poller side by side, through one
// fake print server and one loopback TCP printer in the same run: each gets
// the same 30 jobs, each from the release of the poll that holds it to its
// last byte at the printer; then, while each holds a poll, its private
// memory (RssAnon) and the CPU it uses in 10 s. The agent runs as a busy
// shop has it: signed in with a full 20 MiB print log, asked for its status
// 100 times. Usage: quillbark-side-by-side [GOPOLLER]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/format.h"
#include "core/panel/client.h"
#include "generated_log.h"
#include "process.h"
#include "support/fake_print_server.h"
#include "support/printer_listener.h"

namespace qb::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kJobs = 30;
constexpr int kStatusBefore = 70;  // and one after each job: 100 in all

struct Figures {
  long rss_anon_kb = 0;
  long rss_kb = 0;
  long threads = 0;
  double median_ms = 0;
  double max_ms = 0;
  long idle_cpu_ms = 0;
};

// A receipt of about 600 bytes that names its job, cut at its end.
std::string receipt(int id) {
  std::string text = Sprintf("Bon %d\n", id);
  text.resize(600, 'x');
  return text + "\x1dV\x01";
}

std::size_t polls(const test::FakePrintServer& server) {
  std::size_t n = 0;
  for (const auto& r : server.Requests()) n += r.target == "/api/agent/jobs/next" ? 1 : 0;
  return n;
}

bool waitFor(const std::function<bool()>& done, Duration bound = 30s) {
  for (const auto until = Clock::now() + bound; Clock::now() < until; std::this_thread::sleep_for(200us)) {
    if (done()) return true;
  }
  return false;
}

class Bench {
 public:
  Bench(test::FakePrintServer& server, test::PrinterListener& printer) : server_(server), printer_(printer) {
    server_.Handle("/api/agent/hello", test::Reply(200, R"({"device":{"name":"Kassa"},"team":{"name":"Winkel"}})"));
    server_.Handle("/api/agent/jobs/next", test::Reply(204).Held());
  }

  // Drives the program that runs as pid through kJobs jobs, calling between
  // after each, and measures it while it holds the poll after the last.
  Figures Drive(pid_t pid, const std::function<void()>& between) {
    if (!waitFor([&] { return polls(server_) > polls_; }, 60s)) fail("the program never polled");
    std::vector<double> millis;
    std::size_t job_poll = 0;  // the count of polls once the last job's poll came
    for (int i = 0; i < kJobs; ++i) {
      const int id = ++last_id_;
      server_.Handle(Sprintf("/api/agent/jobs/%d/result", id), test::Reply(200));
      server_.Enqueue("/api/agent/jobs/next",
                      test::Reply(200,
                                  Sprintf(R"({"id":%d,"printer_key":"net:127.0.0.1:%d","title":"Bon %d",)"
                                          R"("content_type":"escpos","copies":1,"data_base64":"%s"})",
                                          id, printer_.Port(), id, EncodeBase64(receipt(id))),
                                  {{"Content-Type", "application/json"}})
                          .Held());
      // The poll held now answers "no job"; the next one holds the job.
      const std::size_t before = polls(server_);
      server_.Release();
      if (!waitFor([&] { return polls(server_) > before; })) fail("no poll for the job");
      job_poll = polls(server_);
      const auto t0 = Clock::now();
      server_.Release();
      awaitReceipt(receipt(id));
      millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      const std::string result = Sprintf("/api/agent/jobs/%d/result", id);
      if (!waitFor([&] {
            for (const auto& r : server_.Requests())
              if (r.target == result) return true;
            return false;
          }))
        fail("no result for a job");
      if (between) between();
    }
    // Holding the poll after the last job.
    if (!waitFor([&] { return polls(server_) > job_poll; })) fail("no poll after the jobs");
    std::this_thread::sleep_for(2s);
    Figures f;
    f.rss_anon_kb = ProcKilobytes(pid, "status", {"RssAnon"});
    f.rss_kb = ProcKilobytes(pid, "status", {"VmRSS"});
    f.threads = ProcKilobytes(pid, "status", {"Threads"});
    const long cpu = CpuMillis(pid);
    std::this_thread::sleep_for(10s);
    f.idle_cpu_ms = CpuMillis(pid) - cpu;
    std::sort(millis.begin(), millis.end());
    f.median_ms = millis[millis.size() / 2];
    f.max_ms = millis.back();
    polls_ = polls(server_);
    return f;
  }

 private:
  [[noreturn]] static void fail(const char* what) {
    std::fprintf(stderr, "quillbark-side-by-side: %s\n", what);
    std::exit(1);
  }

  // The connections after the ones seen so far, until one carries text: a
  // status question of the agent's has a connection of its own.
  void awaitReceipt(const std::string& text) {
    for (;; ++connection_) {
      auto got = printer_.Received(connection_, 30s);
      if (!got) fail("the job did not reach the printer");
      if (*got == text) break;
    }
    ++connection_;
  }

  test::FakePrintServer& server_;
  test::PrinterListener& printer_;
  int last_id_ = 0;
  std::size_t polls_ = 0;
  std::size_t connection_ = 0;
};

void show(const char* who, const Figures& f) {
  std::printf("%-16s %7.2f MB %9.1f MB %8ld %11.2f ms %8.2f ms %9ld ms\n", who, f.rss_anon_kb / 1024.0,
              f.rss_kb / 1024.0, f.threads, f.median_ms, f.max_ms, f.idle_cpu_ms);
}

int run(int argc, char** argv) {
  const auto dir = std::filesystem::temp_directory_path() / ("qb-side-by-side-" + std::to_string(::getpid()));
  const auto logs = dir / "Quillbark" / "logs";
  std::filesystem::create_directories(logs);
  test::FakePrintServer server;
  auto printer = test::PrinterListener::Start();
  if (!printer) {
    std::fprintf(stderr, "printer: %s\n", printer.error().Message().c_str());
    return 1;
  }
  // Like a real receipt printer it answers the agent's status questions at
  // once (the Go poller asks none).
  (*printer)->AnswerStatus({{1, 0x12}, {2, 0x12}, {4, 0x12}});
  Bench bench(server, **printer);

  // The agent, signed in to this server with a full print log of its account.
  std::ofstream(logs / "print-log.csv", std::ios::binary)
      << GeneratedLog((20 << 20) - (64 << 10), nullptr, server.URL());
  const std::string panel = "127.0.0.1:" + std::to_string(20000 + ::getpid() % 12000);
  const std::string config = (dir / "config.json").string();
  std::ofstream(config) << Sprintf(
      R"({"server_url":"%s","token":"t","user_email":"%s","ui_addr":"%s","network_printers":[{"host":"127.0.0.1","port":%d}]})",
      server.URL(), kEmail, panel, (*printer)->Port());
  const pid_t agent = Spawn({QB_AGENT_EXE, "--config", config}, {"ProgramData=" + dir.string()});
  auto status = [&] {
    panel::Request req;
    req.method = "GET";
    req.target = "/api/status";
    (void)panel::Call(Context::Background(), panel, req, 5s);
  };
  waitFor([&] { return polls(server) > 0; }, 60s);
  for (int i = 0; i < kStatusBefore; ++i) status();
  const Figures ours = bench.Drive(agent, status);
  Stop(agent);

  std::optional<Figures> go;
  if (argc > 1) {
    const pid_t poller = Spawn({argv[1], server.URL(), "t"});
    go = bench.Drive(poller, {});
    Stop(poller);
  }
  server.Release();
  std::filesystem::remove_all(dir);

  std::printf(
      "%d jobs of 600 bytes each through one fake print server to one loopback TCP printer; then, holding a "
      "poll:\n",
      kJobs);
  std::printf("%-16s %10s %12s %8s %14s %11s %12s\n", "", "RssAnon", "resident", "threads", "job, median", "slowest",
              "CPU in 10 s");
  show("quillbark-agent", ours);
  if (go) {
    show("Go poller", *go);
    std::printf("agent / Go poller: RssAnon %.2fx, job median %.2fx\n",
                static_cast<double>(ours.rss_anon_kb) / static_cast<double>(go->rss_anon_kb),
                ours.median_ms / go->median_ms);
  } else {
    std::printf(
        "Go poller: not measured (give the built poller's path; scripts/bench.sh builds it when Go is "
        "installed)\n");
  }
  std::printf(
      "The agent: signed in with a full 20 MiB print log, asked for its status %d times before the jobs and "
      "once after each.\n",
      kStatusBefore);
  return 0;
}

}  // namespace
}  // namespace qb::bench

int main(int argc, char** argv) { return qb::bench::run(argc, argv); }
