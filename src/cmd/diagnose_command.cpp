#include "cmd/diagnose_command.h"

#include <filesystem>
#include <ostream>

#include "base/format.h"
#include "base/os.h"
#include "base/version.h"
#include "cmd/options.h"
#include "cmd/usage.h"
#include "core/agent/support_report.h"
#include "core/config/config.h"
#include "core/panel/client.h"
#include "core/panel/listener_trust.h"
#include "core/paths/paths.h"
#include "core/printers/printers.h"
#include "core/printlog/printlog.h"

namespace qb {

int DiagnoseCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const auto option = ConfigOption(args, usage::Diagnose(), out, err);
  if (!option) return option.error();
  // The configuration is read, never written: a report changes nothing.
  const std::string& path = *option;
  SupportFacts facts;
  Config cfg;
  std::error_code ec;
  if (!std::filesystem::exists(os::Path(path), ec) && !ec) {
    // A fresh installation: the report says "nog niet aangemaakt".
  } else if (auto text = os::ReadFile(os::Path(path))) {
    if (auto decoded = DecodeConfig(*text)) {
      cfg = *decoded;
    } else {
      // Not the parser's words: they may quote a piece of the token.
      facts.problem = Sprintf("config %s is ongeldig", path);
    }
  } else {
    facts.problem = Sprintf("config %s niet te lezen: %v", path, text.error());
  }
  facts.panel_address = cfg.UIAddress();
  // The administrator's policies, as the agent would apply them.
  PolicyRead read = ReadMachinePolicies();
  const Policies policies = read.policies;
  facts.policy_problems = std::move(read.problems);
  cfg = WithPolicies(cfg, policies);

  const auto trusted = facts.panel_address == "off" ? Result<void>() : panel::CheckListener(facts.panel_address);
  // Another account's program at the address is not asked: its report would
  // be taken for the agent's.
  if (!trusted) err << trusted.error().Message() << "\n";
  if (facts.panel_address != "off" && trusted) {
    panel::Request req;
    req.method = "GET";
    req.target = "/api/diagnose";
    req.headers.emplace_back("X-Quillbark", "1");
    auto answer = panel::Call(Context::Background(), facts.panel_address, req, std::chrono::seconds(5));
    if (answer && answer->status == 200 && answer->body.starts_with("Quillbark-diagnose")) {
      out << answer->body;
      return 0;
    }
  }

  // No agent answers: what its files say.
  Status& s = facts.status;
  s.Version = AgentVersion();
  s.LoggedIn = !cfg.Token.empty();
  s.ServerURL = cfg.ServerURL;
  s.UserEmail = cfg.UserEmail;
  s.TeamName = cfg.TeamName;
  s.DeviceName = cfg.DeviceName;
  s.Notice = cfg.Notice;
  SetPolicyFields(s, policies);
  PrinterList listed = ListPrinters(cfg);
  // The spooler's states come with the listing. Network printers are not
  // asked: an agent that doesn't answer may still be printing on them.
  const auto now = std::chrono::system_clock::now();
  for (const auto& [key, state] : listed.States) facts.states.push_back(PrinterStateEntry{key, state, now});
  s.Local = std::move(listed.Printers);
  s.ConfigPath = path;
  s.LogPath = os::PathText(os::Path(logDir()) / "quillbark-agent.log");
  auto print_log = NewPrintLog();
  s.PrintLogPath = print_log->Path();
  s.Recent = print_log->Recent(cfg.ServerURL, cfg.UserEmail, static_cast<int>(kReportPrints));
  facts.token_present = !cfg.Token.empty();
  out << SupportReport(facts);
  return 0;
}

}  // namespace qb
