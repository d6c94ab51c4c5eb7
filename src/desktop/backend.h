// The desktop's one way to the agent, chosen once at start: the agent
// runtime inside this process, or an agent service that already answers at
// the panel address, reached through a reverse proxy.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/sync.h"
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
  // The panel's address ("host:port", or "off"): where a browser finds it.
  [[nodiscard]] virtual std::string PanelAddress() const = 0;
  // Once the root context has ended: WaitStopped waits until the agent of
  // this process has stopped (at once when it runs none); WaitStoppedFor
  // waits at most timeout, and is false when the agent still runs then.
  virtual void WaitStopped() const {}
  [[nodiscard]] virtual bool WaitStoppedFor(Duration /*timeout*/) const { return true; }
};

// The reverse proxy's request to the service at addr: the request as it
// came, without the headers of its connection (and those its Connection
// header names), its Host, Origin, X-Quillbark and Cookie, then the
// service's own Host and "X-Quillbark: 1".
panel::Request ProxyRequest(const panel::Request& in, const std::string& addr);
// The service's answer headers as the proxy passes them on: without the
// headers of the connection and without Set-Cookie, and with the window's
// own Content-Security-Policy in place of the service's.
panel::Headers ProxyAnswerHeaders(const panel::Headers& headers);

// The desktop may neither read nor write the data folder and no service is
// installed to serve it: the desktop tells the user and ends.
struct NoDataAccess {
  std::string config_path;
};
// That error, with its Dutch explanation and remedy as its message.
Error NoDataAccessError(const std::string& config_path, const Error& cause);

// The window's page while the service does not answer at addr.
std::string ServiceUnreachablePage(const std::string& addr);

// The runtime of this process, already running; stopped is done once its
// Run has returned (none: the caller does not wait for it).
std::shared_ptr<Backend> newEmbeddedBackend(std::shared_ptr<Runtime> rt, std::shared_ptr<WaitGroup> stopped = nullptr);
// An agent service at the panel address addr.
std::shared_ptr<Backend> newServiceBackend(const std::string& addr);

// Probes the panel address of the configuration at config_path and takes
// service mode when the agent service answers there (a listener of another
// account does not count); otherwise creates the runtime and runs it (with
// its panel server) under root. A configuration this account may not read
// leads to the installed service, or to the error NoDataAccess.
Result<std::shared_ptr<Backend>> NewBackend(const Context& root, const std::string& config_path);

}  // namespace qb::desktop
