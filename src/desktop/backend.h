// The desktop's one way to the agent, chosen once at start: the agent
// runtime inside this process, or an agent service that already answers at
// the panel address, reached through a reverse proxy.
#pragma once

#include <memory>
#include <string>

#include <vector>
#include "base/context.h"
#include "base/error.h"

#include "core/agent/printer_states.h"
#include "core/agent/status.h"
#include "core/panel/handler.h"
#include "core/run/runtime.h"

namespace qb::desktop {

class Backend {
 public:
  virtual ~Backend() = default;
  // Serves the panel page and API to the window.
  [[nodiscard]] virtual panel::Handler Handler() const = 0;
  [[nodiscard]] virtual bool LoggedIn() const = 0;
  // "embedded" or "service".
  [[nodiscard]] virtual std::string Mode() const = 0;
  [[nodiscard]] virtual Result<qb::Status> Status() const = 0;
  [[nodiscard]] virtual Result<std::vector<PrinterStateEntry>> PrinterStates() const = 0;
};

// The runtime of this process, already running.
std::shared_ptr<Backend> newEmbeddedBackend(std::shared_ptr<Runtime> rt);
// An agent service at the panel address addr.
std::shared_ptr<Backend> newServiceBackend(const std::string& addr);

// Probes the panel address of the configuration at config_path and takes
// service mode when an agent answers there; otherwise creates the runtime
// and runs it (with its panel server) under root.
Result<std::shared_ptr<Backend>> NewBackend(const Context& root, const std::string& config_path);

}  // namespace qb::desktop
