// The local control panel: the route table of the JSON API and the page,
// the guard in front of it and the loopback server that serves both.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "core/agent/agent.h"
#include "core/config/config.h"
#include "core/panel/handler.h"

namespace qb {

class UI {
 public:
  UI(std::shared_ptr<Agent> agent, std::shared_ptr<ConfigStore> store, std::string addr);

  // The route table, without the guard (the desktop window calls it in
  // process).
  [[nodiscard]] panel::Handler Handler() const;

  // Wraps next with the checks of the loopback server: the Host header,
  // the "X-Quillbark" header and the Origin of everything but GET.
  [[nodiscard]] panel::Handler guard(panel::Handler next) const;

  // Runs the loopback server at addr, behind the guard, until ctx ends.
  // Request tasks use this UI until they end, before Serve returns.
  Result<void> Serve(const Context& ctx) const;

  [[nodiscard]] const std::string& addr() const { return addr_; }

 private:
  panel::Answer route(const panel::Request& req) const;

  [[nodiscard]] panel::Answer diagnose(const panel::Request& req) const;

  std::shared_ptr<Agent> agent_;
  std::shared_ptr<ConfigStore> store_;
  std::string addr_;
};

// The three Host values served for a panel address: 127.0.0.1, localhost
// and [::1], each with the address's port.
std::set<std::string> AllowedHosts(const std::string& addr);

}  // namespace qb
