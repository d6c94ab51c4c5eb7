// The job loop of a signed-in cycle: the hello, the long poll, a lane per
// printer that prints its jobs, and the result reports. The agent runs it
// once per cycle and keeps the live status it reports to.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/sync.h"
#include "base/worker_pool.h"
#include "core/agent/agent.h"
#include "core/agent/lanes.h"
#include "core/api/client.h"
#include "core/api/records.h"
#include "core/config/config.h"
#include "core/printlog/printlog.h"

namespace qb {

class JobLoop {
 public:
  JobLoop(Agent& agent, std::shared_ptr<ConfigStore> store, std::shared_ptr<PrintLog> print_log,
          const AgentOptions& options);

  // The host's context: once it ends, no further job or copy of a job
  // starts. Set before the first cycle.
  void SetHost(const Context& host);

  // One signed-in cycle with this configuration: until ctx ends or the
  // server refuses the token. At its end, jobs that have not started are
  // dropped unreported (the server hands them out again); the printing ones
  // go on, so that the next cycle starts without waiting for a printer.
  void Run(const Context& ctx, const Config& cfg);
  // Waits until no job prints (at a stop, once the last cycle ended).
  void WaitPrinted() const;
  // A saved change that keeps the sign-in (a printer added or removed, a
  // notice, the PDF program): the running cycle lists the printers at once
  // and, when they differ from its last hello's, says hello beside the poll
  // it holds, which goes on.
  void PrintersChanged() { printers_changed_.Post(); }

  // The printers' lanes, which outlive the cycles.
  [[nodiscard]] std::shared_ptr<const PrinterLanes> Lanes() const { return lanes_; }

  // Logs, for a stop, each job that prints now and the longest its copy
  // takes.
  void SayWhatPrints() const;
  // Waits until no result report runs or timeout has passed.
  void WaitReports(Duration timeout);
  // The count of running result reports; each report task adds itself.
  WaitGroup& results() { return *results_; }
  // The threads that report results now.
  [[nodiscard]] std::size_t ReportThreads() const { return reports_->Threads(); }

 private:
  // Handles a failed hello or poll with the cycle's token: false when the
  // cycle is to end.
  bool handleError(const Context& ctx, const std::string& token, const Error& err, Duration& backoff);
  // Prints one job and logs it; runs on the job's lane and returns the
  // start of its result report.
  // A refused job fails with that error without printing.
  PrinterLanes::Then handleJob(const Context& ctx, const std::shared_ptr<const Client>& client, const HeldJob& held,
                               const std::optional<Error>& refused = std::nullopt);
  // Decodes the job's data and lets go of its base64 text, so that a held
  // job costs its bytes and no more.
  static HeldJob decode(Job job);
  // Reports a job's outcome from a task of its own.
  void startReport(const Context& ctx, const std::shared_ptr<const Client>& client, std::int64_t job_id, bool ok,
                   const std::string& error_text);
  // Reports one job's outcome with retries; runs in a task of its own and
  // outlives the cycle (and, at stop, the agent itself).
  static void reportResult(const Context& ctx, const Client& client, std::int64_t job_id, bool ok,
                           const std::string& error_text, const AgentOptions& options);

  // A cycle's registration with the server: what its last answered hello
  // said, shared by the poll loop and the hello sent beside a held poll.
  struct Registration {
    std::mutex mu;         // guards the fields below
    bool done = false;     // a hello was answered, and no hello or poll failed since
    bool greeted = false;  // a hello of this cycle was answered
    std::chrono::steady_clock::time_point last_check{};
    std::chrono::steady_clock::time_point last_hello{};
    std::vector<PrinterInfo> printers;
    Duration poll_wait{};
    // Held while the printers are listed and a hello is sent: one hello at
    // a time, so that the server gets them in order.
    std::mutex sending;
  };
  // The printer check and, when due, the hello; with only_if_changed, the
  // hello only when the cycle is registered and the list has changed. An
  // error of the hello, or nullopt; the registration is updated on success.
  std::optional<Error> checkAndHello(const Context& ctx, const Client& client, const Config& cfg,
                                     const std::string& host, Registration& reg, bool only_if_changed);

  Agent& agent_;
  std::shared_ptr<ConfigStore> store_;
  std::shared_ptr<PrintLog> print_log_;
  // A copy of its own, shared with the report tasks that outlive the loop.
  std::shared_ptr<const AgentOptions> options_;
  Context host_ = Context::Background();
  // The jobs printed in this run ("server\naccount\nid\nbytes"), for when
  // the print log could not take their rows.
  std::map<std::string, std::chrono::system_clock::time_point> printed_;
  std::mutex printed_mu_;  // guards printed_: lanes print at the same time
  std::shared_ptr<WaitGroup> results_ = std::make_shared<WaitGroup>();
  // Shared with its workers, which may outlive the agent.
  std::shared_ptr<WorkerPool> reports_;
  std::shared_ptr<PrinterLanes> lanes_;
  Context::Registration stopping_;  // stops the lanes when the host ends
  // The jobs being printed and the longest each one's current copy takes,
  // in whole seconds, for the stop's log line.
  mutable std::mutex printing_mu_;
  std::map<std::int64_t, std::int64_t> printing_;
  Notice printers_changed_;
};

}  // namespace qb
