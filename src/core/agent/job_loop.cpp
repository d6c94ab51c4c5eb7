#include "core/agent/job_loop.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "base/base64.h"
#include "base/os.h"
#include "base/version.h"
#include "core/agent/lanes.h"
#include "core/api/http_transport.h"
#include "core/logging/log.h"
#include "core/printers/printers.h"

namespace qb {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t kMaxPollWaitSeconds = 24 * 60 * 60;
// How long a printed job is remembered: one that comes again within this
// time (its report got lost) is not printed twice.
constexpr auto kRememberPrinted = std::chrono::hours(24);
constexpr const char* kRevokedNotice = "Deze computer is afgemeld (token ingetrokken of verlopen). Log opnieuw in.";

// Equal keys, names and types at every position.
bool samePrinters(const std::vector<PrinterInfo>& a, const std::vector<PrinterInfo>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].Key != b[i].Key || a[i].Name != b[i].Name || a[i].Type != b[i].Type) return false;
  }
  return true;
}

}  // namespace

JobLoop::JobLoop(Agent& agent, std::shared_ptr<ConfigStore> store, std::shared_ptr<PrintLog> print_log,
                 const AgentOptions& options)
    : agent_(agent),
      store_(std::move(store)),
      print_log_(std::move(print_log)),
      options_(std::make_shared<const AgentOptions>(options)),
      reports_(std::make_shared<WorkerPool>(options.report_workers, options.report_queue)),
      lanes_(std::make_shared<PrinterLanes>(options.lane_workers, options.held_jobs, options.held_bytes)) {}

HeldJob JobLoop::decode(Job job) {
  HeldJob held;
  held.decoded = DecodeBase64(job.DataBase64);
  held.job = std::move(job);
  std::string().swap(held.job.DataBase64);
  return held;
}

void JobLoop::Run(const Context& ctx, const Config& cfg) {
  const auto client = std::make_shared<const Client>(
      cfg.ServerURL, cfg.Token, HTTPSettings{.Timeout = options_->client_timeout, .Transport = options_->transport});
  const std::string host = os::HostName();
  Duration backoff = options_->backoff_first;
  Registration reg;
  reg.poll_wait = options_->poll_wait;
  // Each job goes to its printer's lane and the loop polls again at once;
  // it prints with this cycle's client and context.
  const PrinterLanes::Run print = [this, ctx, client](const HeldJob& j) { return handleJob(ctx, client, j); };
  // At the end of the cycle, jobs that have not started are dropped
  // unreported (the server hands them out again).
  struct Drain {
    PrinterLanes& lanes;
    ~Drain() {
      if (const std::size_t dropped = lanes.DropWaiting(); dropped > 0) {
        Logf("%d job(s) niet begonnen; de server biedt ze opnieuw aan", dropped);
      }
    }
  } drain{*lanes_};

  // A change that keeps the sign-in reaches the cycle here, while the poll
  // loop may hold a poll: the printers are listed at once, and a list that
  // differs from the last hello's goes to the server beside the poll. A
  // notice left from the cycle before is in this one's configuration.
  (void)printers_changed_.TryTake();
  // Without a thread to spare, the printer check between polls finds the
  // change.
  std::optional<std::thread> beside;
  try {
    beside.emplace([&] {
      while (printers_changed_.Take(ctx)) {
        const std::optional<Error> failed = checkAndHello(ctx, *client, cfg, host, reg, true);
        if (failed && !ctx.Done()) Logf("printers melden mislukt: %v; opnieuw na de poll", *failed);
      }
    });
  } catch (const std::system_error& e) {
    Logf("printers melden naast de poll niet mogelijk: %s", e.what());
  }
  // Every way out of the loop comes after ctx has ended, which ends the
  // thread beside it.
  struct Join {
    std::optional<std::thread>& thread;
    ~Join() {
      if (thread) thread->join();
    }
  } join{beside};

  while (!ctx.Done()) {
    bool check = false;
    Duration poll_wait{};
    {
      std::lock_guard lock(reg.mu);
      check = !reg.done || Clock::now() - reg.last_check > options_->check_every;
    }
    if (check) {
      if (const std::optional<Error> failed = checkAndHello(ctx, *client, cfg, host, reg, false)) {
        if (!handleError(ctx, cfg.Token, *failed, backoff)) return;
        continue;
      }
    }
    {
      std::lock_guard lock(reg.mu);
      poll_wait = reg.poll_wait;
    }

    auto job = client->NextJob(ctx, poll_wait);
    if (!job) {
      // The next try is a hello, which the server answers at once: the
      // status shows the connection again as soon as the server answers.
      // Marked before the back-off, so that no hello beside goes out
      // meanwhile.
      {
        std::lock_guard lock(reg.mu);
        reg.done = false;
      }
      if (!handleError(ctx, cfg.Token, job.error(), backoff)) return;
      continue;
    }
    backoff = options_->backoff_first;
    const auto now = std::chrono::system_clock::now();
    agent_.setStatus([now](LiveStatus& s) {
      s.Connected = true;
      s.LastError.clear();
      s.LastSeen = now;
    });
    if (*job) {
      HeldJob held = decode(std::move(**job));
      job = std::optional<Job>();
      const std::size_t bytes = held.decoded.data.size();
      if (bytes > lanes_->ByteBound()) {
        constexpr std::size_t kMiB = std::size_t{1} << 20;
        const PrinterLanes::Then report =
            handleJob(ctx, client, held,
                      Errorf("job van %d MiB is groter dan de %d MiB die de agent voor de printers vasthoudt",
                             (bytes + kMiB - 1) / kMiB, lanes_->ByteBound() / kMiB));
        if (report) report();
        continue;
      }
      // With the lanes full, by count or by bytes, the loop keeps this job
      // and takes no further one until there is room; the printer check
      // goes on meanwhile.
      while (!lanes_->WaitForRoom(ctx, options_->check_every, bytes)) {
        if (ctx.Done()) {
          Logf("%d job(s) niet begonnen; de server biedt ze opnieuw aan", 1);
          return;
        }
        (void)agent_.CheckPrinters();
      }
      const std::int64_t id = held.job.ID;
      switch (lanes_->Offer(std::move(held), print)) {
        case PrinterLanes::Offered::kQueued:
          break;
        case PrinterLanes::Offered::kHeld:
          Logf("job %d wacht al of wordt al geprint; niet opnieuw in de rij", id);
          break;
        case PrinterLanes::Offered::kStopped:
          Logf("%d job(s) niet begonnen; de server biedt ze opnieuw aan", 1);
          return;
      }
      // With the lanes full the loop takes no further job until one ends;
      // the printer check goes on meanwhile.
      while (!lanes_->WaitForRoom(ctx, options_->check_every)) {
        if (ctx.Done()) return;
        (void)agent_.CheckPrinters();
      }
    }
  }
}

std::optional<Error> JobLoop::checkAndHello(const Context& ctx, const Client& client, const Config& cfg,
                                            const std::string& host, Registration& reg, bool only_if_changed) {
  std::lock_guard sending(reg.sending);
  PrinterList listed = agent_.CheckPrinters();
  bool due = false;
  bool first = false;
  bool greeted = false;
  {
    std::lock_guard lock(reg.mu);
    reg.last_check = Clock::now();
    const bool changed = !samePrinters(listed.Printers, reg.printers);
    // Beside a held poll only a changed list is sent, and only once the
    // cycle is registered: until then the poll loop says hello itself.
    due = only_if_changed ? reg.done && changed
                          : !reg.done || Clock::now() - reg.last_hello > options_->hello_every || changed;
    first = !reg.done;
    greeted = reg.greeted;
  }
  if (!due) return std::nullopt;
  auto hello =
      client.Hello(ctx, Capabilities{.PDF = agent_.CanPrintPDF()}, host, BuildOS(), AgentVersion(), listed.Printers);
  if (!hello) {
    std::lock_guard lock(reg.mu);
    reg.done = false;
    return hello.error();
  }
  // The first answer of a cycle names the account; one after a failure
  // only says that the connection is back.
  if (first && greeted) {
    Logf("weer verbonden met %s", http::RedactURL(cfg.ServerURL));
  } else if (first) {
    Logf("verbonden met %s als %q (team %s), %d printer(s)", http::RedactURL(cfg.ServerURL), hello->Device.Name,
         hello->Team.Name, hello->Printers.size());
  }
  const auto now = std::chrono::system_clock::now();
  agent_.setStatus([&](LiveStatus& s) {
    s.Connected = true;
    s.LastError.clear();
    s.LastSeen = now;
    s.Printers = hello->Printers;
  });
  if (hello->Team.Name != cfg.TeamName || hello->Device.Name != cfg.DeviceName) {
    // Kept without a change notice: the names start no new cycle.
    (void)store_->ChangeWithoutNotice([&](Config& c) {
      c.DeviceName = hello->Device.Name;
      c.TeamName = hello->Team.Name;
    });
  }
  std::lock_guard lock(reg.mu);
  reg.printers = std::move(listed.Printers);
  reg.last_hello = Clock::now();
  reg.done = true;
  reg.greeted = true;
  if (hello->PollTimeout >= 1) {
    // Capped at a day, so that no answer can overflow the poll's time-out.
    reg.poll_wait = std::chrono::seconds(std::min<std::int64_t>(hello->PollTimeout, kMaxPollWaitSeconds));
  }
  return std::nullopt;
}

bool JobLoop::handleError(const Context& ctx, const std::string& token, const Error& err, Duration& backoff) {
  if (errors::Is(err, ErrTokenRevoked())) {
    // A sign-out (or a new sign-in) that came first has ended this token
    // itself: the server's refusal of it is no news then.
    if (store_->Get().Token == token) Logf("token ongeldig of ingetrokken; log opnieuw in");
    (void)store_->Update([&token](Config& c) {
      if (c.Token != token) return;
      c.Token.clear();
      c.Notice = kRevokedNotice;
    });
    // The update's change notice makes the supervisor end this cycle.
    ctx.WaitDone();
    return false;
  }
  if (ctx.Done()) return false;
  Logf("fout: %v (opnieuw over %s)", err, backoff);
  agent_.setStatus([&err](LiveStatus& s) {
    s.Connected = false;
    s.LastError = err.Message();
  });
  if (options_->wait ? options_->wait(ctx, backoff) : ctx.Wait(backoff)) return false;
  backoff = std::min(backoff * 2, options_->backoff_max);
  return true;
}

PrinterLanes::Then JobLoop::handleJob(const Context& ctx, const std::shared_ptr<const Client>& client,
                                      const HeldJob& held, const std::optional<Error>& refused) {
  const Job& job = held.job;
  const Base64Decoded& decoded = held.decoded;
  // The report starts once the lane has let go of the job's id.
  const auto report = [this, ctx, client, id = job.ID](bool ok, std::string error_text) {
    return [this, ctx, client, id, ok, error_text = std::move(error_text)] {
      startReport(ctx, client, id, ok, error_text);
    };
  };
  const auto since = std::chrono::system_clock::now() - kRememberPrinted;
  // The same id with another byte count is another job (a server whose ids
  // began again), and is printed.
  const auto bytes = static_cast<std::int64_t>(decoded.data.size());
  std::string printed_key;
  if (!decoded.fault && !refused) {
    const Config cfg = store_->Get();
    printed_key = cfg.ServerURL + "\n" + cfg.UserEmail + "\n" + std::to_string(job.ID) + "\n" + std::to_string(bytes);
    bool known = false;
    {
      std::lock_guard lock(printed_mu_);
      std::erase_if(printed_, [since](const auto& p) { return p.second < since; });
      known = printed_.contains(printed_key);
    }
    if (known || print_log_->PrintedSince(cfg.ServerURL, cfg.UserEmail, job.ID, bytes, since)) {
      Logf("job %d is al geprint op %s; niet opnieuw geprint", job.ID, job.PrinterKey);
      return report(true, "");
    }
  }
  const std::int64_t copies = job.Copies < 1 ? 1 : job.Copies;
  std::optional<Error> failure;
  if (decoded.fault) {
    failure = Error(decoded.FaultText());
  } else if (refused) {
    failure = refused;
  } else if (auto local = agent_.LocalPrinter(job.PrinterKey); !local) {
    failure = local.error();
  } else {
    const auto printing = agent_.Printing(job.PrinterKey);
    const auto bound = std::chrono::ceil<std::chrono::seconds>(LongestPrint(job.PrinterKey, job.ContentType));
    {
      std::lock_guard lock(printing_mu_);
      printing_[job.ID] = bound.count();
    }
    // One copy after the other; the first failure ends the job, copies
    // already printed stay printed. After a stop request no copy starts:
    // the job fails, so that the server can hand it out again.
    for (std::int64_t i = 0; i < copies && !failure; ++i) {
      if (host_.Done()) {
        failure = Errorf("gestopt na %d van %d exemplaren", i, copies);
        break;
      }
      auto printed = options_->print ? options_->print(job.PrinterKey, job.Title, job.ContentType, decoded.data)
                                     : PrintJob(job.PrinterKey, job.Title, job.ContentType, decoded.data);
      if (!printed) {
        failure = printed.error();
      }
    }
    std::lock_guard lock(printing_mu_);
    printing_.erase(job.ID);
  }
  std::string error_text;
  if (failure) {
    Logf("job %d op %s mislukt: %v", job.ID, job.PrinterKey, *failure);
    error_text = failure->Message();
  } else {
    Logf("job %d geprint op %s (%d bytes × %d)", job.ID, job.PrinterKey, decoded.data.size(), copies);
  }

  if (!failure) {
    std::lock_guard lock(printed_mu_);
    printed_[printed_key] = std::chrono::system_clock::now();
  }
  const Config cfg = store_->Get();
  print_log_->Append(PrintLogEntry{.ID = job.ID,
                                   .Title = job.Title,
                                   .Printer = agent_.printerName(job.PrinterKey),
                                   .Bytes = bytes,
                                   .Copies = copies,
                                   .OK = !failure,
                                   .Error = error_text,
                                   .At = std::chrono::system_clock::now(),
                                   .UserEmail = cfg.UserEmail,
                                   .Team = cfg.TeamName,
                                   .Server = cfg.ServerURL});

  return report(!failure, error_text);
}

void JobLoop::startReport(const Context& ctx, const std::shared_ptr<const Client>& client, std::int64_t job_id, bool ok,
                          const std::string& error_text) {
  // The report runs on the pool, so that the next poll does not wait for
  // it. It holds what it needs itself: it may outlive this agent. With the
  // queue full the job loop waits here, taking no further job; only a stop
  // ends that wait, and then the report is left to the server's time-out.
  results_->Add();
  const bool queued =
      reports_->Post(host_, [results = results_, ctx, client, job_id, ok, error_text, options = options_] {
        reportResult(ctx, *client, job_id, ok, error_text, *options);
        results->Done();
      });
  if (!queued) {
    Logf("resultaat job %d niet gemeld: afsluiten terwijl %d meldingen wachten", job_id, reports_->Waiting());
    results_->Done();
  }
}

void JobLoop::reportResult(const Context& ctx, const Client& client, std::int64_t job_id, bool ok,
                           const std::string& error_text, const AgentOptions& options) {
  // Stopping or replacing the cycle does not end a report.
  const Context report_ctx = WithoutCancel(ctx);
  Duration delay = options.report_delay_first;
  for (int attempt = 0; attempt < options.report_attempts; ++attempt) {
    auto sent = client.Result(report_ctx, job_id, ok, error_text);
    if (sent) return;
    if (errors::Is(sent.error(), ErrTokenRevoked())) return;
    if (const auto* api = errors::As<APIError>(sent.error()); api != nullptr && api->Status < 500) {
      Logf("resultaat job %d niet geaccepteerd: %v", job_id, sent.error());
      return;
    }
    Logf("resultaat job %d melden mislukt: %v", job_id, sent.error());
    if (options.sleep) {
      options.sleep(delay);
    } else {
      std::this_thread::sleep_for(delay);
    }
    delay *= 2;
  }
}

void JobLoop::SayWhatPrints() const {
  // A print takes no cancellation: say what the stop waits for.
  std::lock_guard lock(printing_mu_);
  for (const auto& [job, bound] : printing_) {
    if (bound > 0) {
      Logf("stoppen: job %d wordt afgemaakt (hoogstens %d s)", job, bound);
    } else {
      Logf("stoppen: job %d wordt afgemaakt", job);
    }
  }
}

void JobLoop::SetHost(const Context& host) {
  host_ = host;
  // At the stop, jobs that have not started are dropped at once, before a
  // lane could take one; the printing ones end.
  stopping_ = host.OnDone([lanes = lanes_] {
    if (const std::size_t dropped = lanes->Stop(); dropped > 0) {
      Logf("%d job(s) niet begonnen; de server biedt ze opnieuw aan", dropped);
    }
  });
}

void JobLoop::WaitPrinted() const { lanes_->WaitIdle(); }

void JobLoop::WaitReports(Duration timeout) {
  if (results_->WaitFor(timeout)) return;
  Logf("afsluiten zonder alle resultaten te melden");
  if (const std::size_t waiting = reports_->Waiting(); waiting > 0) {
    Logf("%d resultaat/resultaten nog niet verstuurd; de server biedt die jobs opnieuw aan", waiting);
  }
}

}  // namespace qb
