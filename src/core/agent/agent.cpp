#include "core/agent/agent.h"

#include <system_error>
#include <thread>

#include "core/agent/job_loop.h"
#include "core/agent/lanes.h"
#include "core/logging/log.h"
#include "core/printers/dispatch.h"
#include "core/printers/printers.h"
#include "core/printers/sumatra_path.h"

namespace qb {

Agent::Agent(std::shared_ptr<ConfigStore> store, std::string log_path, std::shared_ptr<PrintLog> print_log,
             AgentOptions options)
    : store_(std::move(store)),
      log_path_(std::move(log_path)),
      print_log_(std::move(print_log)),
      options_(std::move(options)),
      jobs_(std::make_unique<JobLoop>(*this, store_, print_log_, options_)) {}

// Defined here, where JobLoop is a complete type, as the unique_ptr needs to delete it.
Agent::~Agent() = default;

WaitGroup& Agent::results() { return jobs_->results(); }

std::size_t Agent::ReportThreads() const { return jobs_->ReportThreads(); }

void Agent::waitResults(Duration timeout) { jobs_->WaitReports(timeout); }

bool Agent::Idle() const { return jobs_->Lanes()->Held() == 0; }

void Agent::SetUpdates(std::shared_ptr<const update::Checker> updates) {
  std::lock_guard lock(mu_);
  updates_ = std::move(updates);
}

// change runs with mu_ held, and the mutex is not recursive: it must not call setStatus, status or
// printerName.
void Agent::setStatus(const std::function<void(LiveStatus&)>& change) {
  std::lock_guard lock(mu_);
  change(status_);
}

LiveStatus Agent::status() const {
  std::lock_guard lock(mu_);
  return status_;
}

void Agent::Run(const Context& ctx) {
  jobs_->SetHost(ctx);
  for (;;) {
    auto [cycle_ctx, cancel_cycle] = WithCancel(ctx);
    // An administrator's change of a policy counts from the next cycle.
    store_->RefreshPolicies();
    const Config cfg = store_->Get();
    SetConfiguredSumatraPath(cfg.SumatraPath, store_->Path());
    std::thread cycle([this, c = cycle_ctx, cfg] { loop(c, cfg); });
    bool changed = false;
    for (;;) {
      changed = store_->Changed().Take(ctx);
      if (!changed || ctx.Done()) break;
      // A change that keeps the sign-in (a printer, the notice, the PDF
      // program) leaves the cycle and the poll it holds alone: the cycle
      // takes the new printers at once. A sign-in, a sign-out or a revoked
      // token starts a new cycle.
      const Config now = store_->Get();
      if (!now.LoggedIn() || !cfg.LoggedIn() || now.ServerURL != cfg.ServerURL || now.Token != cfg.Token) break;
      SetConfiguredSumatraPath(now.SumatraPath, store_->Path());
      jobs_->PrintersChanged();
    }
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
    jobs_->SayWhatPrints();
    cycle.join();
    jobs_->WaitPrinted();
    print_log_->Flush();
    waitResults(options_.results_wait);
    return;
  }
}

void Agent::loop(const Context& ctx, const Config& cfg) {
  if (cfg.LoggedIn()) {
    jobs_->Run(ctx, cfg);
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

PrinterList Agent::CheckPrinters() {
  // The poll loop and the hello beside a held poll may both check; one at a
  // time, so that the failure count and the listed printers stay whole and
  // in order.
  std::lock_guard checking(check_mu_);
  PrinterList listed = ListPrinters(store_->Get());
  if (listed.Err) {
    listing_failures_.Failed(listed.Err->Message());
  } else {
    listing_failures_.Cleared();
  }
  refreshPDFSupport();
  refreshStates(listed, jobs_->Lanes());
  setStatus([&listed](LiveStatus& s) { s.Local = listed.Printers; });
  return listed;
}

Result<void> Agent::LocalPrinter(std::string_view key) const {
  {
    std::lock_guard lock(mu_);
    if (printers::listed(key, status_.Local)) return {};
  }
  if (!key.starts_with("sys:") && !key.starts_with("net:")) return Fail(printers::notListed(key));
  if (printers::listed(key, ListPrinters(store_->Get()).Printers)) return {};
  return Fail(printers::notListed(key));
}

std::string Agent::printerName(const std::string& key) const {
  std::lock_guard lock(mu_);
  for (const ServerPrinter& p : status_.Printers) {
    if (p.Key != key) continue;
    if (p.Label && !p.Label->empty()) return *p.Label;
    return p.Name;
  }
  // A key the server has not named is shown as it is, for example before the first hello is
  // answered.
  return key;
}

void Agent::refreshPDFSupport() { pdf_->supported.store(PDFSupported()); }

void Agent::refreshPDFSupportInBackground() {
  // exchange returns the old value: true means a question is still running, and this call leaves
  // it to that one.
  if (pdf_->asking.exchange(true)) return;
  try {
    std::thread([pdf = pdf_] {
      pdf->supported.store(PDFSupported());
      pdf->asking.store(false);
    }).detach();
  } catch (const std::system_error&) {
    // Without this reset a thread that could not start would block every later question.
    pdf_->asking.store(false);
  }
}

void Agent::refreshStates(const PrinterList& listed, const std::shared_ptr<const PrinterLanes>& lanes) {
  // The listed states are taken even when an earlier round of probes is still running; only the
  // new round is skipped.
  states_->Listed(listed.Printers, listed.States);
  if (states_->probing.exchange(true)) return;
  PrinterStateBook::Probe probe = options_.probe;
  if (!probe) probe = [](const std::string& key, bool ask) { return ProbeNetworkPrinter(key, ask); };
  try {
    // The thread is detached, so it captures the book and the lanes by shared pointer and never
    // this.
    std::thread([book = states_, probe = std::move(probe), lanes] {
      book->ProbeNetwork(probe, [&lanes](const std::string& key) { return lanes->Holds(key); });
      book->probing.store(false);
    }).detach();
  } catch (const std::system_error&) {
    states_->probing.store(false);
  }
}

}  // namespace qb
