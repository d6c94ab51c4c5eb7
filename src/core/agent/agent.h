// The agent: the supervisor that runs one loop cycle after another, and the
// keeper of the live status, the printers' states and the PDF answer. The
// job loop of a signed-in cycle is a class of its own (job_loop.h).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/sync.h"
#include "core/agent/printer_states.h"
#include "core/agent/status.h"
#include "core/api/client.h"
#include "core/api/printer_info.h"
#include "core/api/records.h"
#include "core/config/config.h"
#include "core/logging/log.h"
#include "core/printers/printers.h"
#include "core/printlog/printlog.h"

namespace qb {

class PrinterLanes;

// The live status; the status snapshot copies these fields.
struct LiveStatus {
  bool Connected = false;
  std::string LastError;
  std::optional<std::chrono::system_clock::time_point> LastSeen;
  std::vector<ServerPrinter> Printers;
  std::vector<PrinterInfo> Local;
};

// The agent's waits, bounds and ways out; tests shorten or replace them.
struct AgentOptions {
  Duration check_every = std::chrono::seconds(30);   // printer check
  Duration hello_every = std::chrono::seconds(300);  // a hello at the latest after
  Duration backoff_first = std::chrono::seconds(1);
  Duration backoff_max = std::chrono::seconds(60);
  Duration poll_wait = std::chrono::seconds(20);  // until a hello answer names another
  Duration report_delay_first = std::chrono::seconds(1);
  int report_attempts = 5;
  Duration client_timeout = std::chrono::seconds(30);
  Duration results_wait = std::chrono::seconds(10);  // at stop, for result reports
  // Result reports run on this many threads; at most report_queue wait for
  // one, and the job loop takes no further job until there is room. A
  // waiting report holds a few hundred bytes, and a thousand is more than a
  // busy shop prints while its server is away for an hour.
  std::size_t report_workers = 4;
  std::size_t report_queue = 1000;
  // Printers that print at the same time, and the jobs that the lanes hold
  // at most before the job loop stops polling.
  std::size_t lane_workers = 8;
  std::size_t held_jobs = 200;
  // The decoded bytes that the lanes hold at most, all together: a server
  // that sends large jobs for a printer that never reads fills no more of
  // the till's memory than this. A job larger than this fails at once.
  std::size_t held_bytes = std::size_t{256} << 20;
  // The print server's HTTP backend; nullptr: the platform's own.
  std::shared_ptr<http::Transport> transport;
  // How a back-off is waited out (true: ctx ended first) and how a report
  // sleeps between attempts; empty: for real. Tests count instead of wait.
  std::function<bool(const Context&, Duration)> wait;
  std::function<void(Duration)> sleep;
  // Prints one copy of a job; empty: PrintJob.
  std::function<Result<void>(std::string_view key, std::string_view title, std::string_view content_type,
                             std::string_view data)>
      print;
  // Asks a network printer for its state; empty: ProbeNetworkPrinter.
  PrinterStateBook::Probe probe;
};

class JobLoop;
namespace update {
class Checker;
}

class Agent {
 public:
  Agent(std::shared_ptr<ConfigStore> store, std::string log_path, std::shared_ptr<PrintLog> print_log,
        AgentOptions options = {});
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // The supervisor: runs loop cycles until ctx ends, then waits for the
  // cycle and (bounded) for result reports still running.
  void Run(const Context& ctx);

  // The status snapshot. Never waits on the network or a spooler.
  [[nodiscard]] qb::Status Status() const;
  // Whether no job prints and none waits.
  [[nodiscard]] bool Idle() const;
  // The update checker whose findings the status shows (the runtime's).
  void SetUpdates(std::shared_ptr<const update::Checker> updates);

  // Runs change on the live status under the status lock.
  void setStatus(const std::function<void(LiveStatus&)>& change);
  [[nodiscard]] LiveStatus status() const;
  // The name to show for a printer key: the server's label or name.
  [[nodiscard]] std::string printerName(const std::string& key) const;

  // The printer check: lists the local printers for the status, asks
  // whether PDF jobs can be printed here, and starts a round of state
  // questions for the network printers that have no jobs in the lanes.
  PrinterList CheckPrinters();
  // Whether key names a printer of this computer: one of the printers of
  // the last check or, on a miss, of a listing made now, so that a printer
  // added a moment ago prints. A print goes nowhere else: not to another
  // address that a server names, nor to this computer's own panel.
  [[nodiscard]] Result<void> LocalPrinter(std::string_view key) const;
  // The PDF answer of the last printer check.
  [[nodiscard]] bool CanPrintPDF() const { return pdf_->supported.load(); }

  // Waits until no result report runs or timeout has passed.
  void waitResults(Duration timeout);
  // The count of running result reports; each report task adds itself.
  WaitGroup& results();
  // The threads that report results now (tests and benchmarks).
  [[nodiscard]] std::size_t ReportThreads() const;

  [[nodiscard]] const std::string& logPath() const { return log_path_; }

  // The local printers' states as last read.
  [[nodiscard]] std::vector<PrinterStateEntry> PrinterStates() const { return states_->Entries(); }
  // Marks a printer as printing for as long as the mark lives.
  [[nodiscard]] std::unique_ptr<PrinterStateBook::Printing> Printing(const std::string& key) const {
    return std::make_unique<PrinterStateBook::Printing>(states_, key);
  }

 private:
  // One loop cycle for one configuration.
  void loop(const Context& ctx, const Config& cfg);
  // Asks whether PDF jobs can be printed here and keeps the answer for the
  // snapshot and the hello (the question may wait on the spooler).
  void refreshPDFSupport();
  // Takes the states read with the listing and asks the network printers
  // that have no jobs in the lanes for theirs in a task of its own; at most
  // one such round runs at a time.
  void refreshStates(const PrinterList& listed, const std::shared_ptr<const PrinterLanes>& lanes);
  // The same in a task of its own, for the idle cycle, whose end must not
  // wait on the spooler; at most one such question runs at a time.
  void refreshPDFSupportInBackground();

  std::shared_ptr<ConfigStore> store_;
  std::string log_path_;
  std::shared_ptr<PrintLog> print_log_;
  const AgentOptions options_;
  mutable std::mutex mu_;
  LiveStatus status_;
  // The kept PDF answer; shared with a background question that may outlive
  // the agent.
  struct PDFAnswer {
    std::atomic<bool> supported{false};
    std::atomic<bool> asking{false};
  };
  std::shared_ptr<PDFAnswer> pdf_ = std::make_shared<PDFAnswer>();
  // Shared with a round of probes that may outlive the agent.
  std::shared_ptr<PrinterStateBook> states_ = std::make_shared<PrinterStateBook>();
  // The printer listing's failures, logged once per stretch; used by the
  // cycle's thread only (one cycle at a time).
  std::mutex check_mu_;  // held while the printers are checked
  RepeatedFailure listing_failures_{"printers ophalen"};
  // Polls, prints through the lanes and reports; after the members above,
  // which it uses.
  std::unique_ptr<JobLoop> jobs_;
  std::shared_ptr<const update::Checker> updates_;  // guarded by mu_
};

}  // namespace qb
