// The panel's routes.
#include <algorithm>

#include "base/loopback.h"
#include "base/text.h"
#include "core/agent/support_report.h"
#include "core/panel/address.h"
#include "core/panel/page.h"
#include "core/panel/ui.h"
#include "core/printers/printers.h"
#include "core/printers/receipt.h"
#include "core/ui/login.h"

namespace qb {
namespace {

using panel::Answer;
using panel::Request;
using panel::writeJSON;

constexpr std::int64_t kDefaultPort = 9100;

// Fills p in place; the Result only tells whether the body could be read, so a caller that needs
// valid input has to look at it before using p.
Result<void> readNetworkPrinter(std::string_view body, NetworkPrinter& p) {
  return json::Decode(body, [&p](json::Reader& r) { ReadRecord(r, p); });
}

// Signs in with the fields of the request and turns the outcome into a status: 400 for a body that
// cannot be read, 409 when a team has to be chosen first, 422 with a readable message for other
// failures, and 200 with the device and team names.
Answer login(const Request& req, ConfigStore& store) {
  std::string server_url;
  std::string email;
  std::string password;
  std::int64_t team_id = 0;
  std::string device_name;
  auto decoded = json::Decode(req.body, [&](json::Reader& r) {
    r.Text("server_url", server_url)
        .Text("email", email)
        .Text("password", password)
        .Int("team_id", team_id)
        .Text("device_name", device_name);
  });
  if (!decoded) return writeJSON(400, panel::ErrorBody("Ongeldig verzoek."));
  auto res = LoginWithPassword(req.ctx, store, server_url, email, password, team_id, device_name);
  if (!res) {
    // Not a plain failure: the answer carries the teams to choose from, so that the sign-in can be
    // sent again with a team_id.
    if (const auto* choice = errors::As<TeamChoiceError>(res.error())) {
      json::Value body = json::Value::object();
      if (choice->Teams.empty()) {
        // Without teams the field is null, not an empty array; a reader of the 409 answer has to
        // take both.
        body["teams"] = nullptr;
      } else {
        body["teams"] = json::Value::array();
        for (const Team& t : choice->Teams) body["teams"].push_back(ToJSON(t));
      }
      return writeJSON(409, body);
    }
    // The message is given the server the attempt was meant for: the configured one when none was
    // typed or a policy sets it, else the typed one.
    return writeJSON(422, panel::ErrorBody(FriendlyError(
                              res.error(), server_url.empty() || store.AdminPolicies().ServerURL ? store.Get().ServerURL
                                                                                                 : server_url)));
  }
  json::Value body = json::Value::object();
  body["device"] = res->Device.Name;
  body["ok"] = true;
  body["team"] = res->Team.Name;
  // Judged by the address in the store after the sign-in, not by the typed one. The sign-in still
  // counts as done; the warning is only an extra field.
  if (Unencrypted(store.Get().ServerURL)) body["warning"] = kUnencryptedWarning;
  return writeJSON(200, body);
}

// The policy is looked at before anything else, so a refused sign-out leaves the store as it was.
Answer logout(const Request& req, ConfigStore& store) {
  if (!store.AdminPolicies().SignOutAllowed()) return writeJSON(403, panel::ErrorBody(kSignOutDisabled));
  if (auto out = Logout(req.ctx, store); !out) return writeJSON(500, panel::ErrorBody(out.error().Message()));
  return writeJSON(200, panel::OkBody());
}

Answer testPrint(const Request& req, const Agent& agent, const ConfigStore& store) {
  if (!store.AdminPolicies().TestPrintShown()) return writeJSON(403, panel::ErrorBody(kTestPrintDisabled));
  std::string key;
  auto decoded = json::Decode(req.body, [&key](json::Reader& r) { r.Text("key", key); });
  if (!decoded || key.empty()) return writeJSON(422, panel::ErrorBody("Kies een printer."));
  // The key comes from the request; it reaches PrintTo only after the agent has accepted it as a
  // local printer.
  if (auto local = agent.LocalPrinter(key); !local) return writeJSON(500, panel::ErrorBody(local.error().Message()));
  // Held in a named variable so that it lives until the return and spans the whole print; as a
  // temporary it would be gone before PrintTo starts.
  const auto printing = agent.Printing(key);
  if (auto printed = PrintTo(key, "Quillbark test", TestReceipt()); !printed) {
    return writeJSON(500, panel::ErrorBody(printed.error().Message()));
  }
  return writeJSON(200, panel::OkBody());
}

// Whether a typed host carries more than a host: a scheme, a path, a blank
// or a port. An IPv6 address has two colons or more, or brackets.
bool moreThanAHost(std::string_view host) {
  if (host.find("://") != std::string_view::npos) return true;
  if (host.find_first_of("/\\?#@ \t\r\n") != std::string_view::npos) return true;
  // "[::1]" passes, "[::1]:9100" does not, as it ends in the port.
  if (host.starts_with('[')) return !host.ends_with(']');
  // Exactly one colon means host and port: "printer:9100" is refused, while "fe80::1" has three
  // and passes as an IPv6 address.
  return std::count(host.begin(), host.end(), ':') == 1;
}

// Whether host and port are the panel's own address: a print there would
// speak to the panel rather than to a printer.
bool panelItself(const NetworkPrinter& p, const std::string& panel_addr) {
  const auto split = panel::SplitHostPort(panel_addr);
  // The panel's port is text, so the printer's is turned into text to compare; a panel address
  // that cannot be split matches nothing.
  if (!split || split->port != std::to_string(p.Port)) return false;
  return IsLoopbackHost(p.Host) || IsAnyHost(p.Host);
}

// Brings the input into its stored form step by step, then compares and saves. For example, host "
// fd00::5 " with port 0 is stored as "[fd00::5]" with port 9100.
Answer addNetworkPrinter(const Request& req, ConfigStore& store, const std::string& panel_addr) {
  NetworkPrinter p;
  auto decoded = readNetworkPrinter(req.body, p);
  // Trimmed before the checks, so that a host of only blanks counts as empty.
  p.Host = std::string(TrimSpace(p.Host));
  if (!decoded || p.Host.empty()) return writeJSON(422, panel::ErrorBody("Vul een IP-adres of hostnaam in."));
  if (moreThanAHost(p.Host)) {
    return writeJSON(422, panel::ErrorBody("Vul alleen het IP-adres of de hostnaam in, zonder http:// of poort."));
  }
  if (p.Port < 0 || p.Port > 65535) return writeJSON(422, panel::ErrorBody("Vul een poort tussen 1 en 65535 in."));
  // Has to come before panelItself and the search for duplicates, which both compare the port.
  if (p.Port == 0) p.Port = kDefaultPort;
  if (panelItself(p, panel_addr)) {
    return writeJSON(422, panel::ErrorBody("Dit is het adres van het Quillbark-venster zelf, geen printer."));
  }
  // An IPv6 address goes in brackets, so that the printer's address keeps
  // it apart from the port.
  if (!p.Host.starts_with('[') && std::count(p.Host.begin(), p.Host.end(), ':') >= 2) p.Host = "[" + p.Host + "]";
  // Holds p by reference and compares the host as text, so p must have its final port and brackets
  // by the time this is called.
  const auto same = [&p](const NetworkPrinter& q) { return q.Host == p.Host && q.Port == p.Port; };
  // A printer in the list already is no change: nothing is saved, and the
  // agent does not connect again for it.
  if (std::ranges::any_of(store.Get().NetworkPrinters, same)) {
    return writeJSON(422, panel::ErrorBody("Deze printer staat al in de lijst."));
  }
  auto saved = store.Update([&p, &same](Config& c) {
    // Looked up again inside the update, because another request may have added the same printer
    // since the check above. The answer is then still 200, but the list gets no second entry.
    if (!std::ranges::any_of(c.NetworkPrinters, same)) c.NetworkPrinters.push_back(p);
  });
  if (!saved) return writeJSON(500, panel::ErrorBody(saved.error().Message()));
  return writeJSON(200, panel::OkBody());
}

// Compares with the entry as stored: an IPv6 host needs its brackets, and port 0 is not turned
// into the default here. A printer that is not in the list also gives 200.
Answer removeNetworkPrinter(const Request& req, ConfigStore& store) {
  NetworkPrinter p;
  (void)readNetworkPrinter(req.body, p);
  auto saved = store.Update([&p](Config& c) {
    std::erase_if(c.NetworkPrinters, [&p](const NetworkPrinter& q) { return q.Host == p.Host && q.Port == p.Port; });
  });
  if (!saved) return writeJSON(500, panel::ErrorBody(saved.error().Message()));
  return writeJSON(200, panel::OkBody());
}

// The page may not be framed and loads nothing from elsewhere.
Answer page() {
  Answer a;
  a.Set("Content-Type", "text/html; charset=utf-8");
  // Says the same as frame-ancestors in kPagePolicy, for browsers that do not know that directive.
  a.Set("X-Frame-Options", "DENY");
  a.Set("Content-Security-Policy", embedded::kPagePolicy);
  a.body = std::string(embedded::PanelPage());
  return a;
}

Answer listNetworkPrinters(const ConfigStore& store) {
  // Starts as an array, so that an empty list is sent as [] and not as null.
  json::Value list = json::Value::array();
  for (const NetworkPrinter& p : store.Get().NetworkPrinters) list.push_back(ToJSON(p));
  return writeJSON(200, list);
}

}  // namespace

// The support report of the running agent, as plain text.
Answer UI::diagnose(const Request& req) const {
  // It holds the agent log: not for whatever can send a GET.
  if (req.Header("X-Quillbark") != std::optional<std::string>("1")) return panel::writeText(403, "forbidden");
  SupportFacts facts;
  facts.status = agent_->Status();
  facts.states = agent_->PrinterStates();
  facts.agent_running = true;
  // Only whether a token exists goes into the report, not the token itself.
  facts.token_present = !store_->Get().Token.empty();
  facts.panel_address = addr_;
  facts.policy_problems = store_->PolicyProblems();
  Answer a = panel::writeText(200, SupportReport(facts));
  // Keeps the report, with its log, out of the browser's cache.
  a.Set("Cache-Control", "no-store");
  return a;
}

// The handler holds this UI by pointer, so the UI must outlive every request served through it.
panel::Handler UI::Handler() const {
  return [this](const Request& req) { return route(req); };
}

// Looks for the path and method in a table built for each request. A known path with another
// method gives 405, an unknown path 404.
Answer UI::route(const Request& req) const {
  // Cuts off the query: "/api/status?x=1" becomes "/api/status". Without a question mark find
  // gives npos and the whole target stays.
  const std::string path = req.target.substr(0, req.target.find('?'));
  struct Route {
    const char* method;
    const char* path;
    std::function<Answer()> handle;
  };
  // The entries refer to req and this, which is sound because a handler runs only before route
  // returns. A path with two methods has two entries.
  const Route routes[] = {
      {"GET", "/", [] { return page(); }},
      {"GET", "/api/status", [this] { return writeJSON(200, ToJSON(agent_->Status())); }},
      {"POST", "/api/login", [&] { return login(req, *store_); }},
      {"POST", "/api/logout", [&] { return logout(req, *store_); }},
      {"POST", "/api/test", [&] { return testPrint(req, *agent_, *store_); }},
      {"POST", "/api/network-printers", [&] { return addNetworkPrinter(req, *store_, addr_); }},
      {"POST", "/api/network-printers/remove", [&] { return removeNetworkPrinter(req, *store_); }},
      {"GET", "/api/network-printers", [this] { return listNetworkPrinters(*store_); }},
      {"GET", "/api/diagnose", [&] { return diagnose(req); }},
      {"GET", "/api/printer-states", [this] { return writeJSON(200, ToJSON(agent_->PrinterStates())); }},
  };
  // Gathers the methods of entries whose path matches but whose method does not: DELETE on
  // /api/network-printers gives "POST, GET". Still empty after the loop, it means that no entry
  // has the path.
  std::string allowed;
  for (const Route& r : routes) {
    if (path != r.path) continue;
    if (req.method == r.method) return r.handle();
    if (!allowed.empty()) allowed += ", ";
    allowed += r.method;
  }
  if (allowed.empty()) return panel::writeText(404, "404 page not found");
  Answer a = panel::writeText(405, "Method Not Allowed");
  a.Set("Allow", allowed);
  return a;
}

}  // namespace qb
