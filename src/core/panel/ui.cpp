/*
 * Serves the control panel over loopback: the route table goes to the server only inside the
 * guard, and Serve blocks until the context ends.
 */
#include "core/panel/ui.h"

#include "core/logging/log.h"
#include "core/panel/server.h"

namespace qb {

UI::UI(std::shared_ptr<Agent> agent, std::shared_ptr<ConfigStore> store, std::string addr)
    : agent_(std::move(agent)), store_(std::move(store)), addr_(std::move(addr)) {}

Result<void> UI::Serve(const Context& ctx) const {
  panel::ServerOptions options;
  // ServeHTTP blocks, so this outlives the callback.
  options.on_listening = [this](const std::string&) { Logf("Quillbark-venster: http://%s", addr_); };
  return panel::ServeHTTP(ctx, addr_, guard(Handler()), std::move(options));
}

}  // namespace qb
