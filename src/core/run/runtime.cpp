#include "core/run/runtime.h"

#include <thread>

#include "base/sync.h"
#include "base/version.h"
#include "core/api/http_transport.h"
#include "core/logging/log.h"
#include "core/run/folder_lock.h"
#include "core/update/checker.h"
#include "core/update/installer.h"

namespace qb {

Runtime::Runtime(std::shared_ptr<ConfigStore> store, std::shared_ptr<qb::Agent> agent, std::string ui_addr,
                 std::unique_ptr<os::FileLock> lock)
    : lock_(std::move(lock)),
      Store(std::move(store)),
      Agent(std::move(agent)),
      ui_(std::make_shared<UI>(Agent, Store, std::move(ui_addr))) {
  // The feed's address as the policies and the configuration name it at
  // each check.
  updates_ = std::make_shared<update::Checker>(update::CheckerOptions{
      .feed =
          [store = std::weak_ptr<ConfigStore>(Store)] {
            const auto s = store.lock();
            return s ? update::FeedAddress(s->AdminPolicies().UpdateFeed, s->Get().UpdateFeed) : std::string();
          },
      .keys = update::BuiltInKeys(),
      .running = AgentVersion(),
      .transport = http::NewTransport(),
      .next_wait = nullptr});
  Agent->SetUpdates(updates_);
}

void Runtime::InstallUpdates(
    std::string folder,
    std::function<Result<void>(const std::string& path, const std::string& log, const std::string& sha256)> run) {
  if (const std::string failed = update::LastAttemptFailed(folder, AgentVersion()); !failed.empty()) {
    Logf("%s", failed);
  }
  update::InstallOptions options{.folder = std::move(folder),
                                 .running = AgentVersion(),
                                 .transport = http::NewTransport(),
                                 .idle =
                                     [agent = std::weak_ptr<qb::Agent>(Agent)] {
                                       const auto a = agent.lock();
                                       return a && a->Idle();
                                     },
                                 .run = std::move(run),
                                 .idle_poll = std::chrono::seconds(5),
                                 .today = nullptr};
  updates_->SetInstaller([options = std::move(options)](const Context& ctx, const update::Offer& offer) {
    return update::InstallUpdate(ctx, offer, options);
  });
}

panel::Handler Runtime::Handler() const {
  // The route table refers to the UI; the handler keeps it alive.
  return [ui = ui_, routes = ui_->Handler()](const panel::Request& req) { return routes(req); };
}

void Runtime::Run(const Context& ctx, bool serve) {
  Logf("Quillbark Agent %s gestart (config %s)", AgentVersion(), Store->Path());
  // The panel server ends with ctx: at once, or within its grace while
  // requests run. Run waits for it a little past the agent's own stop; a
  // request that still runs then (a test receipt to a slow printer) holds
  // the stop no longer and ends on its own, with what it holds.
  std::thread panel;
  const auto serving = std::make_shared<WaitGroup>();
  if (serve && ui_->addr() != "off") {
    serving->Add();
    panel = std::thread([ui = ui_, ctx, serving] {
      if (auto served = ui->Serve(ctx); !served) Logf("venster niet gestart op %s: %v", ui->addr(), served.error());
      serving->Done();
    });
  }
  // The update feed: once now, then once a day.
  std::thread updates([checker = updates_, ctx] { checker->Run(ctx); });
  Agent->Run(ctx);
  updates.join();
  if (panel.joinable()) {
    if (serving->WaitFor(kPanelStopWait)) {
      panel.join();
    } else {
      Logf("het venster beantwoordt nog een verzoek; gestopt zonder erop te wachten");
      panel.detach();
    }
  }
  Logf("Quillbark Agent gestopt");
}

Result<std::unique_ptr<Runtime>> NewRuntime(const std::string& config_path) {
  auto lock = LockDataFolder(config_path);
  if (!lock) return Fail(lock.error());
  return NewRuntime(config_path, std::move(*lock));
}

Result<std::unique_ptr<Runtime>> NewRuntime(const std::string& config_path, std::unique_ptr<os::FileLock> lock) {
  std::string log_path;
  if (auto logging = SetupLogging()) {
    log_path = *logging;
  } else {
    // A log that cannot be opened does not stop the start: log_path stays empty and goes to the
    // agent that way.
    Logf("logbestand openen mislukt: %v", logging.error());
  }
  auto store = NewConfigStore(config_path);
  if (!store) return Fail(store.error());
  auto agent = std::make_shared<qb::Agent>(*store, log_path, NewPrintLog());
  std::string ui_addr = (*store)->Get().UIAddress();
  return std::make_unique<Runtime>(*store, std::move(agent), std::move(ui_addr), std::move(lock));
}

Result<std::unique_ptr<Runtime>> NewRuntimeWhenFree(const Context& ctx, const std::string& config_path, Duration every,
                                                    const std::function<void(const Error&)>& waiting) {
  bool told = false;
  for (;;) {
    auto runtime = NewRuntime(config_path);
    // Only FolderInUse leads to another attempt; success and other errors return at once.
    if (runtime || errors::As<FolderInUse>(runtime.error()) == nullptr) return runtime;
    if (!told) waiting(runtime.error());
    told = true;
    if (ctx.Wait(every)) return runtime;
  }
}

}  // namespace qb
