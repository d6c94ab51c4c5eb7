#include "core/agent/agent.h"

#include <system_error>
#include <thread>

#include "core/agent/lanes.h"
#include "core/logging/log.h"
#include "core/printers/printers.h"
#include "core/printers/sumatra_path.h"

namespace qb {

Agent::Agent(std::shared_ptr<ConfigStore> store, std::string log_path, std::shared_ptr<PrintLog> print_log,
             AgentOptions options)
    : store_(std::move(store)),
      log_path_(std::move(log_path)),
      print_log_(std::move(print_log)),
      options_(std::move(options)),
      reports_(std::make_shared<WorkerPool>(options_.report_workers, options_.report_queue)) {}

void Agent::setStatus(const std::function<void(LiveStatus&)>& change) {
  std::lock_guard lock(mu_);
  change(status_);
}

void Agent::setLanes(std::shared_ptr<const PrinterLanes> lanes) {
  std::lock_guard lock(mu_);
  lanes_ = std::move(lanes);
}

LiveStatus Agent::status() const {
  std::lock_guard lock(mu_);
  return status_;
}

void Agent::Run(const Context& ctx) {
  host_ = ctx;
  for (;;) {
    auto [cycle_ctx, cancel_cycle] = WithCancel(ctx);
    std::thread cycle([this, c = cycle_ctx] { loop(c); });
    bool changed = store_->Changed().Take(ctx);
    cancel_cycle();
    if (changed && !ctx.Done()) {
      Logf("configuratie gewijzigd, opnieuw verbinden");
      cycle.join();
      setStatus([](LiveStatus& s) {
        s.Connected = false;
        s.LastError.clear();
        s.Printers.clear();
      });
      continue;
    }
    // A print takes no cancellation: say what the stop waits for.
    {
      std::lock_guard lock(printing_mu_);
      for (const auto& [job, bound] : printing_) {
        if (bound > 0) {
          Logf("stoppen: job %d wordt afgemaakt (hoogstens %d s)", job, bound);
        } else {
          Logf("stoppen: job %d wordt afgemaakt", job);
        }
      }
    }
    cycle.join();
    print_log_->Flush();
    waitResults(options_.results_wait);
    return;
  }
}

void Agent::loop(const Context& ctx) {
  Config cfg = store_->Get();
  SetConfiguredSumatraPath(cfg.SumatraPath);
  if (cfg.LoggedIn()) {
    runSignedIn(ctx, cfg);
    return;
  }
  setStatus([](LiveStatus& s) {
    s.Connected = false;
    s.LastError = "Niet ingelogd";
  });
  Logf("niet ingelogd: open het Quillbark-venster of gebruik `quillbark-agent login`");
  // Idle; the PDF answer stays fresh for the snapshot all the same.
  do {
    refreshPDFSupportInBackground();
  } while (!ctx.Wait(options_.check_every));
}

void Agent::refreshPDFSupport() { pdf_->supported.store(PDFSupported()); }

void Agent::refreshPDFSupportInBackground() {
  if (pdf_->asking.exchange(true)) return;
  try {
    std::thread([pdf = pdf_] {
      pdf->supported.store(PDFSupported());
      pdf->asking.store(false);
    }).detach();
  } catch (const std::system_error&) {
    pdf_->asking.store(false);
  }
}

void Agent::refreshStates(const PrinterList& listed, const std::shared_ptr<const PrinterLanes>& lanes) {
  states_->Listed(listed.Printers, listed.States);
  if (states_->probing.exchange(true)) return;
  PrinterStateBook::Probe probe = options_.probe;
  if (!probe) probe = [](const std::string& key, bool ask) { return ProbeNetworkPrinter(key, ask); };
  try {
    std::thread([book = states_, probe = std::move(probe), lanes] {
      book->ProbeNetwork(probe, [&lanes](const std::string& key) { return lanes->Holds(key); });
      book->probing.store(false);
    }).detach();
  } catch (const std::system_error&) {
    states_->probing.store(false);
  }
}

void Agent::waitResults(Duration timeout) {
  if (results_->WaitFor(timeout)) return;
  Logf("afsluiten zonder alle resultaten te melden");
  if (const std::size_t waiting = reports_->Waiting(); waiting > 0) {
    Logf("%d resultaat/resultaten nog niet verstuurd; de server biedt die jobs opnieuw aan", waiting);
  }
}

}  // namespace qb
