// The guard in front of the loopback server's routes: only this computer's
// own names for the panel's address are served, and every request that can
// change something must carry the panel's header and come from the panel's
// own origin, so that no web page from elsewhere can drive the agent.
#include "core/panel/ui.h"

namespace qb {

std::set<std::string> AllowedHosts(const std::string& addr) {
  const std::string port = addr.substr(addr.rfind(':') + 1);
  return {"127.0.0.1:" + port, "localhost:" + port, "[::1]:" + port};
}

panel::Handler UI::guard(panel::Handler next) const {
  return [allowed = AllowedHosts(addr_), next = std::move(next)](const panel::Request& req) {
    const auto forbidden = [] { return panel::writeText(403, "forbidden"); };
    if (!allowed.contains(req.Header("Host").value_or(""))) return forbidden();
    if (req.method != "GET") {
      if (req.Header("X-Quillbark") != std::optional<std::string>("1")) return forbidden();
      std::string origin = req.Header("Origin").value_or("");
      if (!origin.empty()) {
        if (origin.starts_with("http://")) origin.erase(0, 7);
        if (!allowed.contains(origin)) return forbidden();
      }
    }
    panel::Answer answer = next(req);
    answer.Set("Cache-Control", "no-store");
    return answer;
  };
}

}  // namespace qb
