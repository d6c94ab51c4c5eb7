#include "core/agent/support_report.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "base/format.h"
#include "base/os.h"
#include "base/text.h"
#include "base/version.h"
#include "core/api/http_transport.h"
#include "core/paths/folder_trust.h"

namespace qb {
namespace {

// Names, titles and errors come from the print server: their control
// characters are escaped, so that none can forge a line of the report.
std::string orDash(const std::string& s) { return s.empty() ? "—" : EscapeControls(s); }
std::string esc(const std::string& s) { return EscapeControls(s); }

// Takes an optional so that plain time points, such as a queue's Since, can be passed as well.
std::string localTime(const std::optional<std::chrono::system_clock::time_point>& at) {
  if (!at) return "—";
  return FormatLogStamp(ToLocalTime(*at));
}

}  // namespace

std::string LastLines(const std::string& path, std::size_t n) {
  if (n == 0) return {};
  // The system's agent reads no log through a link that came into its path.
  if (!trust::CheckBeforeOpen(path)) return {};
  auto file = os::OpenRead(os::Path(path));
  if (!file) return {};
  // The log can be long: only its end is read, and more when that holds
  // too few lines.
  std::optional<std::string> text;
  for (std::uint64_t window = 256 * 1024;; window *= 4) {
    auto info = (*file)->Info();
    const std::uint64_t size = info ? info->size : 0;
    const std::uint64_t from = size > window ? size - window : 0;
    auto got = (*file)->ReadFrom(from);
    if (!got) return {};
    text = std::move(*got);
    if (from > 0) {
      const auto first = text->find('\n');
      text->erase(0, first == std::string::npos ? text->size() : first + 1);
    }
    if (from == 0 || static_cast<std::size_t>(std::count(text->begin(), text->end(), '\n')) > n) break;
  }
  std::size_t at = text->size();
  if (at > 0 && (*text)[at - 1] == '\n') --at;
  for (std::size_t lines = 0; at > 0; --at) {
    if ((*text)[at - 1] == '\n' && ++lines == n) break;
  }
  return text->substr(at);
}

namespace {

// " (nog niet aangemaakt)" after a file that a fresh installation has not
// made yet.
std::string notYet(const std::string& path) {
  std::error_code ec;
  // A check that itself fails adds nothing, so the remark appears only when the file is known to
  // be absent. The error code also keeps exists from throwing.
  if (path.empty() || std::filesystem::exists(os::Path(path), ec) || ec) return "";
  return " (nog niet aangemaakt)";
}

}  // namespace

std::string SupportReport(const SupportFacts& f) {
  const Status& s = f.status;
  std::ostringstream out;
  out << "Quillbark-diagnose, gemaakt " << FormatLogStamp(ToLocalTime(std::chrono::system_clock::now())) << "\n\n";
  if (!f.problem.empty()) out << "Let op:        " << f.problem << "\n";
  out << "Programma:     Quillbark Agent " << orDash(s.Version) << " (" << BuildOS() << ")\n";
  out << "Systeem:       " << os::SystemDescription() << "\n";
  out << "Computer:      " << orDash(os::HostName()) << "\n";
  out << "Configuratie:  " << orDash(s.ConfigPath) << notYet(s.ConfigPath) << "\n";
  out << "Agentlog:      " << orDash(s.LogPath) << "\n";
  out << "Printlog:      " << orDash(s.PrintLogPath) << notYet(s.PrintLogPath) << "\n";
  out << "Venster:       " << (f.panel_address == "off" ? "uit" : "http://" + f.panel_address)
      << (f.agent_running ? " (agent actief)" : " (geen agent actief)") << "\n\n";

  out << "Ingelogd:      " << (s.LoggedIn ? "ja" : "nee") << "\n";
  out << "token:         " << (f.token_present ? "aanwezig" : "ontbreekt") << "\n";
  out << "Server:        " << orDash(http::RedactURL(s.ServerURL)) << AdminMark(s, "server_url") << "\n";
  out << "Account:       " << orDash(s.UserEmail) << "\n";
  out << "Team:          " << orDash(s.TeamName) << "\n";
  out << "Apparaat:      " << orDash(s.DeviceName) << AdminMark(s, "device_name") << "\n";
  for (const auto& [label, text] : AdminSettings(s)) {
    out << label << ":" << std::string(14 - label.size(), ' ') << esc(text) << "\n";
  }
  for (const std::string& problem : f.policy_problems) out << "Beheerbeleid:  " << esc(problem) << "\n";
  if (!s.UpdateFeed.empty()) {
    out << "Update:        "
        << (s.Update ? esc(UpdateNoticeText(*s.Update))
                     : std::string(f.agent_running ? "geen nieuwere versie" : "onbekend"))
        << "\n";
  }
  if (!s.UpdateRefusal.empty()) out << "Laatste update-controle: " << esc(s.UpdateRefusal) << "\n";
  if (!s.Notice.empty()) out << "Melding:       " << esc(s.Notice) << "\n";
  if (!f.agent_running) {
    out << "Verbinding:    onbekend (geen agent actief)\n";
  } else if (s.Connected) {
    out << "Verbinding:    verbonden\n";
  } else if (!s.LastError.empty()) {
    out << "Verbinding:    geen verbinding: " << esc(s.LastError) << "\n";
  } else {
    out << "Verbinding:    nog niet verbonden\n";
  }
  out << "Contact:       " << localTime(s.LastSeen) << "\n";
  out << "PDF printen:   " << (f.agent_running ? (s.PDFSupported ? "ja" : "nee") : "onbekend") << "\n\n";

  out << "Printers op deze computer:\n";
  if (s.Local.empty()) out << "  geen\n";
  for (const PrinterInfo& p : s.Local) {
    const std::string id = ServerIDText(s, p.Key);
    out << "  " << esc(p.Name) << "  " << esc(p.Key) << "  (" << (p.Type == "network" ? "netwerk" : "systeem") << ")  "
        << id << "  ";
    const auto state =
        std::find_if(f.states.begin(), f.states.end(), [&p](const PrinterStateEntry& e) { return e.Key == p.Key; });
    if (state == f.states.end()) {
      out << StateText(PrinterState::kUnknown);
    } else {
      out << StateText(state->State) << " (sinds " << localTime(state->Since) << ")";
    }
    for (const LaneQueue& q : s.Queues) {
      if (q.Key == p.Key) out << "  " << q.Waiting << " wachtend (sinds " << localTime(q.Since) << ")";
    }
    out << "\n";
  }
  out << "Printers van de server:\n";
  if (s.Printers.empty()) out << "  geen\n";
  for (const ServerPrinter& p : s.Printers) {
    out << "  ID " << p.ID << "  " << esc(p.Key) << "  " << esc(p.Name);
    if (p.Label && !p.Label->empty()) out << " (" << esc(*p.Label) << ")";
    out << "\n";
  }

  out << "\nLaatste prints (nieuwste eerst):\n";
  const auto recent = s.Recent.value_or(std::vector<PrintLogEntry>{});
  if (!s.Recent) out << (notYet(s.PrintLogPath).empty() ? "  printlog niet te lezen\n" : "  nog niets geprint\n");
  if (s.Recent && recent.empty()) out << "  nog niets geprint\n";
  for (std::size_t i = 0; i < recent.size() && i < kReportPrints; ++i) {
    const PrintLogEntry& e = recent[i];
    out << "  " << localTime(e.At) << "  job " << e.ID << "  " << esc(e.Title) << "  " << esc(e.Printer) << "  "
        << e.Bytes << " bytes × " << e.Copies << "  " << (e.OK ? "geprint" : "mislukt: " + esc(e.Error)) << "\n";
  }

  out << "\nAgentlog, laatste " << kReportLogLines << " regels:\n";
  const std::string log = RedactURLsIn(LastLines(s.LogPath, kReportLogLines));
  out << (log.empty() ? "  (leeg of niet te lezen)\n" : log);
  if (!log.empty() && log.back() != '\n') out << "\n";
  return out.str();
}

}  // namespace qb
