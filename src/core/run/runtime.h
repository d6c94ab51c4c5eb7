// The runtime: the assembled agent that a host creates and runs.
#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "core/agent/agent.h"
#include "core/config/config.h"
#include "core/panel/ui.h"

namespace qb {

class Runtime {
 public:
  Runtime(std::shared_ptr<ConfigStore> store, std::shared_ptr<qb::Agent> agent, std::string ui_addr);

  // Runs the agent until ctx ends; with serve on, the panel server runs
  // beside it unless the panel address is "off".
  void Run(const Context& ctx, bool serve);

  // The panel's route table without the guard, for hosts that show the
  // panel without a listening socket.
  [[nodiscard]] panel::Handler Handler() const;

  // The shared configuration store and the agent.
  const std::shared_ptr<ConfigStore> Store;
  const std::shared_ptr<qb::Agent> Agent;

  // The panel address, fixed when the runtime was created.
  [[nodiscard]] const std::string& uiAddr() const { return ui_->addr(); }

 private:
  // Shared with the panel server's task, which may outlive Run.
  std::shared_ptr<UI> ui_;
};

// Opens the agent log and the configuration on config_path and assembles the
// runtime; the configuration store's error is the only one returned.
Result<std::unique_ptr<Runtime>> NewRuntime(const std::string& config_path);

}  // namespace qb
