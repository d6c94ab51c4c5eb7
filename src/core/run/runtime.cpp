#include "core/run/runtime.h"

#include "base/version.h"
#include "core/logging/log.h"

namespace qb {

Runtime::Runtime(std::shared_ptr<ConfigStore> store, std::unique_ptr<qb::Agent> agent, std::string ui_addr)
    : Store(std::move(store)), Agent(std::move(agent)), ui_addr_(std::move(ui_addr)) {}

void Runtime::Run(const Context& ctx, bool serve) {
  Logf("Quillbark Agent %s gestart (config %s)", AgentVersion(), Store->Path());
  if (serve && ui_addr_ != "off") {
    // The panel server starts here, in a task of its own, once it exists.
  }
  Agent->Run(ctx);
  Logf("Quillbark Agent gestopt");
}

Result<std::unique_ptr<Runtime>> NewRuntime(const std::string& config_path) {
  std::string log_path;
  if (auto logging = SetupLogging()) {
    log_path = *logging;
  } else {
    Logf("logbestand openen mislukt: %v", logging.error());
  }
  auto store = NewConfigStore(config_path);
  if (!store) return Fail(store.error());
  auto agent = std::make_unique<qb::Agent>(*store, log_path, NewPrintLog());
  std::string ui_addr = (*store)->Get().UIAddress();
  return std::make_unique<Runtime>(*store, std::move(agent), std::move(ui_addr));
}

}  // namespace qb
