// The resident and private memory of the real quillbark-agent: idle and
// signed out, signed in while it long-polls the fake print server, and
// signed in with a full 20 MiB print log after 30 jobs.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "base/base64.h"
#include "base/format.h"
#include "core/panel/client.h"
#include "generated_log.h"
#include "process.h"
#include "support/fake_print_server.h"
#include "support/printer_listener.h"

namespace {

struct Memory {
  long rss_kb = 0;
  long rss_anon_kb = 0;       // RssAnon: the heap and stacks that are resident
  long private_kb = 0;        // Private_Clean + Private_Dirty
  long private_dirty_kb = 0;  // what the process wrote itself: heap, stacks, data
  long anonymous_kb = 0;
  long peak_kb = 0;  // VmHWM: the most that was resident at once
  long threads = 0;
};

// What a run does once the agent is long-polling, before it is measured.
using Work = std::function<void(pid_t)>;

Memory run(const std::filesystem::path& dir, const qb::test::FakePrintServer* server, const std::string& extra = "",
           const Work& work = {}) {
  const std::string config = (dir / "config.json").string();
  {
    std::ofstream out(config);
    if (server != nullptr) out << R"({"server_url":")" << server->URL() << R"(","token":"t")" << extra << "}";
  }
  const pid_t pid = qb::bench::Spawn({QB_AGENT_EXE, "--config", config}, {"ProgramData=" + dir.string()});
  if (server != nullptr) {
    // Long-polling: the hello answered and a poll held open.
    for (int i = 0; i < 3000 && server->Requests().size() < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (work) work(pid);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  using qb::bench::ProcKilobytes;
  Memory m;
  m.rss_kb = ProcKilobytes(pid, "status", {"VmRSS"});
  m.rss_anon_kb = ProcKilobytes(pid, "status", {"RssAnon"});
  m.peak_kb = ProcKilobytes(pid, "status", {"VmHWM"});
  m.threads = ProcKilobytes(pid, "status", {"Threads"});
  m.private_kb = ProcKilobytes(pid, "smaps_rollup", {"Private_Clean", "Private_Dirty", "Private_Hugetlb"});
  m.private_dirty_kb = ProcKilobytes(pid, "smaps_rollup", {"Private_Dirty"});
  m.anonymous_kb = ProcKilobytes(pid, "smaps_rollup", {"Anonymous"});
  qb::bench::Stop(pid);
  return m;
}

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / ("qb-memory-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const Memory idle = run(dir, nullptr);
  qb::test::FakePrintServer server;
  server.Handle("/api/agent/hello", qb::test::Reply(200, R"({"device":{"name":"Kassa"},"team":{"name":"Winkel"}})"));
  server.Handle("/api/agent/jobs/next", qb::test::Reply(204).Held());
  const Memory polling = run(dir, &server);
  server.Release();

  // A busy shop's state: a full print log, 30 jobs printed, the panel asked
  // for the status (the recent rows) after each.
  auto printer = qb::test::PrinterListener::Start();
  if (!printer) {
    std::fprintf(stderr, "printer: %s\n", printer.error().Message().c_str());
    return 1;
  }
  const auto logs = dir / "Quillbark" / "logs";
  std::filesystem::create_directories(logs);
  std::ofstream(logs / "print-log.csv", std::ios::binary) << qb::bench::GeneratedLog((20 << 20) - (64 << 10));
  const int port = 20000 + static_cast<int>(::getpid() % 12000);
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  qb::test::FakePrintServer busy;
  busy.Handle("/api/agent/hello", qb::test::Reply(200, R"({"device":{"name":"Kassa"},"team":{"name":"Winkel"}})"));
  busy.Handle("/api/agent/jobs/next", qb::test::Reply(204).Held());
  constexpr int kJobs = 30;
  const std::string key = "net:127.0.0.1:" + std::to_string((*printer)->Port());
  for (int id = 1; id <= kJobs; ++id) busy.Handle(qb::Sprintf("/api/agent/jobs/%d/result", id), qb::test::Reply(200));
  const Memory full =
      run(dir, &busy,
          R"(,"user_email":")" + std::string(qb::bench::kEmail) + R"(","ui_addr":")" + addr +
              qb::Sprintf(R"(","network_printers":[{"host":"127.0.0.1","port":%d}])", (*printer)->Port()),
          [&](pid_t) {
            for (int id = 1; id <= kJobs; ++id) {
              busy.Enqueue("/api/agent/jobs/next",
                           qb::test::Reply(200,
                                           qb::Sprintf(R"({"id":%d,"printer_key":"%s","title":"Bon %d",)"
                                                       R"("content_type":"escpos","copies":1,"data_base64":"%s"})",
                                                       id, key, id, qb::EncodeBase64(qb::bench::GeneratedRow(id))),
                                           {{"Content-Type", "application/json"}}));
              busy.Release();
              const std::string result = qb::Sprintf("/api/agent/jobs/%d/result", id);
              for (int i = 0; i < 3000; ++i) {
                bool done = false;
                for (const auto& r : busy.Requests()) done = done || r.target == result;
                if (done) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
              qb::panel::Request req;
              req.method = "GET";
              req.target = "/api/status";
              (void)qb::panel::Call(qb::Context::Background(), addr, req, std::chrono::seconds(5));
            }
          });
  busy.Release();

  // A server that sends 20 jobs of 40 MiB for a printer that takes the
  // connection and never reads, beside a full print log: the lanes hold no more than their bound
  // (256 MiB) and the job loop one more job while it waits for room.
  constexpr int kBigJobs = 20;
  constexpr std::size_t kBigJob = std::size_t{40} << 20;
  auto never_reads = qb::test::PrinterListener::Start(qb::test::PrinterListener::Mode::kNeverRead);
  if (!never_reads) {
    std::fprintf(stderr, "printer: %s\n", never_reads.error().Message().c_str());
    return 1;
  }
  // As a busy shop has it: a full print log of the same account.
  std::ofstream(logs / "print-log.csv", std::ios::binary | std::ios::trunc)
      << qb::bench::GeneratedLog((20 << 20) - (64 << 10));
  qb::test::FakePrintServer flood;
  flood.Handle("/api/agent/hello", qb::test::Reply(200, R"({"device":{"name":"Kassa"},"team":{"name":"Winkel"}})"));
  flood.Handle("/api/agent/jobs/next", qb::test::Reply(204).Held());
  const std::string big = qb::EncodeBase64(std::string(kBigJob, 'x'));
  std::size_t polls_when_full = 0;
  const Memory flooded = run(
      dir, &flood,
      qb::Sprintf(R"(,"user_email":"%s","ui_addr":"off","network_printers":[{"host":"127.0.0.1","port":%d}])",
                  qb::bench::kEmail, (*never_reads)->Port()),
      [&](pid_t) {
        for (int id = 1; id <= kBigJobs; ++id) {
          flood.Enqueue("/api/agent/jobs/next",
                        qb::test::Reply(200,
                                        qb::Sprintf(R"({"id":%d,"printer_key":"net:127.0.0.1:%d","title":"Groot %d",)"
                                                    R"("content_type":"escpos","copies":1,"data_base64":"%s"})",
                                                    id, (*never_reads)->Port(), id, big),
                                        {{"Content-Type", "application/json"}}));
        }
        flood.Release();
        // Until the agent stops polling: the lanes are full.
        std::size_t polls = 0;
        for (int still = 0; still < 30; std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
          std::size_t now = 0;
          for (const auto& r : flood.Requests()) now += r.target == "/api/agent/jobs/next" ? 1 : 0;
          still = now == polls ? still + 1 : 0;
          polls = now;
        }
        polls_when_full = polls;
      });
  flood.Release();
  std::filesystem::remove_all(dir);
  // Private counts the pages that no other process maps: with no other
  // user of libcurl or libcups on the machine, their code counts too.
  // Private dirty is what the agent itself wrote: heap, stacks, data.
  auto show = [](const char* what, const Memory& m) {
    std::printf("quillbark-agent, %-25s %5.1f MB resident, %5.1f MB private (%.1f MB dirty, %.1f MB anonymous)\n", what,
                m.rss_kb / 1024.0, m.private_kb / 1024.0, m.private_dirty_kb / 1024.0, m.anonymous_kb / 1024.0);
  };
  show("idle and signed out:", idle);
  show("signed in, long-polling:", polling);
  show("20 MiB log, 30 jobs:", full);
  std::printf("RssAnon: idle %.1f MB, long-polling %.1f MB, with the 20 MiB print log after 30 jobs %.1f MB\n",
              idle.rss_anon_kb / 1024.0, polling.rss_anon_kb / 1024.0, full.rss_anon_kb / 1024.0);
  std::printf(
      "%d jobs of 40 MiB for a printer that never reads (bound 256 MiB): peak %.0f MB resident, %.0f MB "
      "resident once it stopped polling (%zu polls), %ld threads\n",
      kBigJobs, flooded.peak_kb / 1024.0, flooded.rss_kb / 1024.0, polls_when_full, flooded.threads);
  return 0;
}
