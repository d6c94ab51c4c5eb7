// A soak of the real quillbark-agent: 10,000 jobs (or the count given) from
// the fake print server through a proxy that spoils 5% of the answers, to a
// loopback TCP printer, with 5% of the jobs (or the share given) for a
// printer that is switched off. The agent's resident memory and open descriptors are read from /proc
// as the jobs go; at the end every job must be in the print log once and
// have its result at the server.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/format.h"
#include "core/printlog/printlog.h"
#include "process.h"
#include "support/fake_print_server.h"
#include "support/fault_proxy.h"
#include "support/printer_listener.h"

namespace qb::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using test::FaultProxy;
using test::RecordedRequest;
using test::Reply;

// The agent polls through the proxy, the fake server passes each request to Desk, and Desk hands
// out jobs and keeps the reported results under one mutex. Meanwhile run asks Desk how many jobs
// have a result and prints a row of figures as that number grows. Once the results are in, or the
// time is up, it stops the agent, and only then compares the print log, the bytes the printer
// received and Desk's results to settle the exit code.
constexpr const char* kEmail = "kassa@example.nl";

long residentKB(pid_t pid) { return ProcKilobytes(pid, "status", {"VmRSS"}); }

// When the folder cannot be read, as after the process has gone, the loop ends and the count so
// far is returned: 0 if the folder never opened.
long openDescriptors(pid_t pid) {
  std::error_code ec;
  long n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

std::string Data(std::int64_t id) { return "Bon " + std::to_string(id) + "\n"; }

// The server's jobs: each poll hands out the first job without a result that
// is not out already; one out for longer than the lease goes out again.
class Desk {
 public:
  Desk(std::int64_t count, int off_percent, std::string good, std::string off)
      : count_(count), off_percent_(off_percent), good_(good), off_(off) {}
  // With 5, the ids whose last two digits are 00 to 04 are for the switched-off printer: 1 to 4,
  // 100 to 104 and so on. The tally in run asks again, so the answer must depend on the id alone.
  bool Off(std::int64_t id) const { return id % 100 < off_percent_; }

  std::optional<Reply> Answer(const RecordedRequest& r) {
    std::lock_guard lock(mu_);
    if (r.target == "/api/agent/hello") {
      return Reply(200, R"({"device":{"id":3,"name":"Kassa 1"},"team":{"id":9,"name":"Winkel"},"printers":[]})");
    }
    if (r.target == "/api/agent/jobs/next") {
      // lowest_ moves past the unbroken run of finished jobs, so that the search need not begin at
      // 1: with results for 1, 2 and 4 it stops at 3.
      const auto now = Clock::now();
      while (lowest_ <= count_ && results_.contains(lowest_)) ++lowest_;
      // At most 50 ids are looked at, so a job that stays without a result holds back those far
      // behind it: while 3 is open, nothing past 52 goes out.
      for (std::int64_t id = lowest_; id <= count_ && id < lowest_ + 50; ++id) {
        if (results_.contains(id)) continue;
        auto out = handed_.find(id);
        if (out != handed_.end() && now - out->second < 2s) continue;
        handed_[id] = now;
        ++handouts_;
        const std::string& key = Off(id) ? off_ : good_;
        return Reply(200,
                     R"({"id":)" + std::to_string(id) + R"(,"printer_key":")" + key + R"(","title":"Bon )" +
                         std::to_string(id) + R"(","content_type":"escpos","copies":1,"data_base64":")" +
                         EncodeBase64(Data(id)) + R"("})",
                     {{"Content-Type", "application/json"}});
      }
      return Reply(204).After(20ms);
    }
    constexpr std::string_view prefix = "/api/agent/jobs/";
    if (r.target.starts_with(prefix) && r.target.ends_with("/result")) {
      // stoll stops at the slash behind the digits: "17/result" gives 17.
      const std::int64_t id = std::stoll(r.target.substr(prefix.size()));
      ++reports_;
      // A repeated report raises reports_ again, but there is one entry per id, and the latest
      // report decides it.
      results_[id] = r.body.find(R"("status":"done")") != std::string::npos;
      return Reply(200);
    }
    return std::nullopt;
  }

  std::size_t Results() {
    std::lock_guard lock(mu_);
    return results_.size();
  }
  std::map<std::int64_t, bool> All() {
    std::lock_guard lock(mu_);
    return results_;
  }
  std::size_t Handouts() {
    std::lock_guard lock(mu_);
    return handouts_;
  }
  std::size_t Reports() {
    std::lock_guard lock(mu_);
    return reports_;
  }

 private:
  std::mutex mu_;
  const std::int64_t count_;
  const int off_percent_;
  const std::string good_;
  const std::string off_;
  std::int64_t lowest_ = 1;
  std::map<std::int64_t, Clock::time_point> handed_;
  std::map<std::int64_t, bool> results_;  // true: done
  std::size_t handouts_ = 0;
  std::size_t reports_ = 0;
};

// The agent, with the two printers (ports) as its network printers.
pid_t spawnAgent(const std::filesystem::path& dir, const std::string& server_url, int panel_port,
                 const std::vector<int>& ports) {
  const std::string config = (dir / "config.json").string();
  std::string printers;
  for (const int port : ports) {
    printers += (printers.empty() ? "" : ",") + qb::Sprintf(R"({"host":"127.0.0.1","port":%d})", port);
  }
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the agent starts and needs it.
  std::ofstream(config) << R"({"server_url":")" << server_url << R"(","token":"t","user_email":")" << kEmail
                        << R"(","ui_addr":"127.0.0.1:)" << panel_port << R"(","network_printers":[)" << printers
                        << "]}";
  return Spawn({QB_AGENT_EXE, "--config", config}, {"ProgramData=" + dir.string()});
}

int run(std::int64_t count, int off_percent) {
  const auto dir = std::filesystem::temp_directory_path() / ("quillbark-soak-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto printer = test::PrinterListener::Start().value();
  const int off_port = test::ClosedPort().value();
  const std::string good = "net:127.0.0.1:" + std::to_string(printer->Port());
  const std::string off = "net:127.0.0.1:" + std::to_string(off_port);
  // The responder below holds a reference to desk. Locals are destroyed in reverse order, so desk
  // has to be declared before the server to outlive it.
  Desk desk(count, off_percent, good, off);
  test::FakePrintServer server;
  server.Respond([&desk](const RecordedRequest& r) { return desk.Answer(r); });
  FaultProxy proxy(server.Port());
  std::mt19937 random(20261215);
  proxy.SetFaults([&random](const std::string&) {
    static constexpr FaultProxy::Fault kinds[] = {FaultProxy::Fault::kReset, FaultProxy::Fault::kCutShort,
                                                  FaultProxy::Fault::kHTML, FaultProxy::Fault::kEndlessHeaders};
    // The first draw decides whether to spoil, the second how: a draw of 203 leaves 3, which is
    // below 5, and a next draw of 10 leaves 2, which is kHTML. An unspoilt answer takes one draw
    // only.
    if (random() % 100 >= 5) return FaultProxy::Fault::kNone;
    return kinds[random() % 4];
  });

  const pid_t pid = spawnAgent(dir, proxy.URL(), test::ClosedPort().value(), {printer->Port(), off_port});
  const auto start = Clock::now();
  std::printf("%8s %8s %12s %12s\n", "jobs", "seconds", "resident kB", "descriptors");
  std::size_t next_row = 0;
  while (desk.Results() < static_cast<std::size_t>(count)) {
    std::this_thread::sleep_for(100ms);
    const std::size_t done = desk.Results();
    // One row at most per pass, and next_row then moves on by a tenth of the count. With 10,000
    // jobs and 2,300 done at a next_row of 1,000, this pass and the next both print before it
    // waits for 3,000. Below 10 jobs the step is 0 and each pass prints.
    if (done >= next_row) {
      std::printf("%8zu %8.0f %12ld %12ld\n", done, std::chrono::duration<double>(Clock::now() - start).count(),
                  residentKB(pid), openDescriptors(pid));
      std::fflush(stdout);
      next_row += static_cast<std::size_t>(count / 10);
    }
    // Jobs still without a result are then in neither done nor failed, so the run ends with exit
    // code 1.
    if (Clock::now() - start > 2h) {
      std::printf("stopped after two hours\n");
      break;
    }
  }
  // Taken before the pause, so that the extra second is not in the time of the summary.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::this_thread::sleep_for(1s);
  std::printf("%8zu %8.0f %12ld %12ld\n", desk.Results(), std::chrono::duration<double>(Clock::now() - start).count(),
              residentKB(pid), openDescriptors(pid));
  // The fault picker refers to random, which is declared after the proxy and so destroyed before
  // it; the picker is taken away while both still exist.
  proxy.SetFaults(nullptr);
  kill(pid, SIGTERM);
  int status = 0;
  // The log is read only after the agent has exited, when it can add no more rows.
  waitpid(pid, &status, 0);

  // Every job once in the print log and once at the printer.
  PrintLog log((dir / "Quillbark" / "logs" / "print-log.csv").string());
  // The agent knows the server by the proxy's address, so its rows are looked up under that one.
  // The limit of twice the count leaves room for second rows to show up.
  auto rows = log.Recent(proxy.URL(), kEmail, static_cast<int>(count) * 2);
  std::map<std::int64_t, int> logged;
  std::map<std::int64_t, int> logged_ok;
  // A log that cannot be read counts as empty: every job then lacks its row and the run fails.
  for (const PrintLogEntry& e : rows.value_or(std::vector<PrintLogEntry>{})) {
    ++logged[e.ID];
    if (e.OK) ++logged_ok[e.ID];
  }
  std::map<std::string, int> printed;
  // Counted by the whole text received, so a cut or altered receipt matches no job and shows up
  // below as never printed.
  for (std::size_t i = 0; i < printer->Accepted(); ++i) {
    if (auto got = printer->Received(i, 10s)) ++printed[*got];
  }
  const auto results = desk.All();
  // A failed job whose result the server never saw comes again and is tried
  // again: another row. A printed one never gets a second.
  long done = 0, failed = 0, missing_rows = 0, extra_rows = 0, retried_rows = 0, printed_twice = 0, not_printed = 0;
  for (std::int64_t id = 1; id <= count; ++id) {
    const auto r = results.find(id);
    if (r != results.end()) (r->second ? done : failed) += 1;
    if (logged[id] == 0) ++missing_rows;
    // One successful row among several is enough for extra_rows, which fails the run; several rows
    // that all failed are only counted as tried again.
    if (logged[id] > 1) ++(logged_ok[id] > 0 ? extra_rows : retried_rows);
    const int p = printed[Data(id)];
    if (p > 1) ++printed_twice;
    if (!desk.Off(id) && p == 0) ++not_printed;
  }
  std::printf("%lld jobs in %.0f s: %ld reported done, %ld reported failed (printer off), %zu hand-outs, %zu reports\n",
              static_cast<long long>(count), seconds, done, failed, desk.Handouts(), desk.Reports());
  std::printf(
      "print log: %zu rows; jobs without a row %ld, printed jobs with more than one %ld, failed jobs tried again %ld\n",
      rows ? rows->size() : std::size_t{0}, missing_rows, extra_rows, retried_rows);
  std::printf("printer: %zu connections; jobs printed twice %ld, never printed %ld\n", printer->Accepted(),
              printed_twice, not_printed);
  std::printf("spoilt answers: %zu reset, %zu cut short, %zu web page, %zu endless headers; %zu unspoilt\n",
              proxy.Played(FaultProxy::Fault::kReset), proxy.Played(FaultProxy::Fault::kCutShort),
              proxy.Played(FaultProxy::Fault::kHTML), proxy.Played(FaultProxy::Fault::kEndlessHeaders),
              proxy.Played(FaultProxy::Fault::kNone));
  std::filesystem::remove_all(dir);
  // Neither retried_rows nor the number of failed jobs matters here: a failure that was reported
  // is a result like any other.
  const bool whole =
      done + failed == count && missing_rows == 0 && extra_rows == 0 && printed_twice == 0 && not_printed == 0;
  return whole ? 0 : 1;
}

}  // namespace
}  // namespace qb::bench

// quillbark-soak [JOBS [PERCENT]]: JOBS jobs (10,000), PERCENT of them (5) for
// the printer that is switched off.
int main(int argc, char** argv) {
  return qb::bench::run(argc > 1 ? std::stoll(argv[1]) : 10000, argc > 2 ? std::stoi(argv[2]) : 5);
}
