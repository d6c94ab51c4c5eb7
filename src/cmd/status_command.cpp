/*
 * Asks the running agent for its state over its panel address and prints it as Dutch text.
 * StatusCommand takes the address from the configuration, checks who listens there, and only then
 * sends two GET requests: the first fetches the status and must succeed, the second fetches the
 * printers' states and may fail. Both decoded answers go to show, which does all the layout and
 * makes no requests. Every error is written to err and returns before show runs, so a failed
 * command leaves no half report on out.
 */
#include "cmd/status_command.h"

#include <ostream>

#include "base/format.h"
#include "base/os.h"
#include "base/text.h"
#include "cmd/options.h"
#include "cmd/usage.h"
#include "core/agent/printer_states.h"
#include "core/agent/status.h"
#include "core/config/config.h"
#include "core/panel/client.h"
#include "core/panel/listener_trust.h"
#include "core/paths/paths.h"
#include "core/ui/login.h"

namespace qb {
namespace {

// The front of the status's list is shown, in the order the agent gives it: of seven prints the
// first five appear, and nothing tells that two were left out.
constexpr std::size_t kRecentShown = 5;

// Names, titles and errors come from the print server: their control
// characters are escaped, so that none can forge a line or steer the
// terminal.
std::string esc(const std::string& s) { return EscapeControls(s); }
// The test is on the raw text, so a name of control characters alone shows escaped and not as a
// dash.
std::string orDash(const std::string& s) { return s.empty() ? "—" : esc(s); }

// A moment in the command line's one form, the agent log's: local time as
// "2026/12/15 09:30:05".
std::string localTime(std::chrono::system_clock::time_point at) { return FormatLogStamp(ToLocalTime(at)); }
// Must stay below the overload for a plain time point. Declared above it, the call here would find
// only itself, turn the time back into an optional and recurse without end.
std::string localTime(const std::optional<std::chrono::system_clock::time_point>& at) {
  return at ? localTime(*at) : "—";
}

// A printer's state as the page shows it: only what needs attention, with
// since when; empty for a printer that is fine or not known to be otherwise.
std::string stateText(const std::vector<PrinterStateEntry>& states, const std::string& key) {
  // An entry with the right key but a harmless state is passed over and the search goes on. Low
  // paper is tested apart from StateStopsPrinting, so it shows whatever that function says of it.
  for (const PrinterStateEntry& e : states) {
    if (e.Key != key || (!StateStopsPrinting(e.State) && e.State != PrinterState::kPaperLow)) continue;
    // The two leading spaces belong to the answer because show appends it directly after the
    // server ID; a printer without a remark then gets no trailing blanks.
    return "  " + std::string(StateText(e.State)) + " (sinds " + localTime(e.Since) + ")";
  }
  return "";
}

void show(const Status& s, const std::vector<PrinterStateEntry>& states, const std::string& addr, std::ostream& out) {
  out << "Quillbark Agent " << esc(s.Version) << "\n";
  if (s.Update) {
    // The URL goes before the install text; when both are empty the notice ends without a colon.
    const std::string& how = s.Update->URL.empty() ? s.Update->Install : s.Update->URL;
    out << "Update:       " << esc(UpdateNoticeText(*s.Update)) << (how.empty() ? "" : ": " + esc(how)) << "\n";
  }
  // Signed out, the report ends after the way to sign in: team, printers and recent prints are not
  // shown.
  if (!s.LoggedIn) {
    out << "Ingelogd:     nee\n";
    if (!s.Notice.empty()) out << "Melding:      " << esc(s.Notice) << "\n";
    if (!s.ServerURL.empty()) out << "Server:       " << esc(s.ServerURL) << AdminMark(s, "server_url") << "\n";
    out << Sprintf("Inloggen:     quillbark-agent login, of in het venster op http://%s\n", addr);
    return;
  }
  out << "Ingelogd:     ja, als " << orDash(s.UserEmail) << "\n";
  if (Unencrypted(s.ServerURL)) out << kUnencryptedWarning << "\n";
  // Connected is tested first, so an error text still in the status stays hidden while the
  // connection stands. Neither one means that the first attempt has no outcome yet.
  if (s.Connected) {
    out << "Verbinding:   verbonden\n";
  } else if (!s.LastError.empty()) {
    out << "Verbinding:   geen verbinding: " << esc(s.LastError) << "\n";
  } else {
    out << "Verbinding:   verbinden…\n";
  }
  out << "Team:         " << orDash(s.TeamName) << "\n";
  out << "Apparaat:     " << orDash(s.DeviceName) << AdminMark(s, "device_name") << "\n";
  out << "Server:       " << esc(s.ServerURL) << AdminMark(s, "server_url") << "\n";
  for (const auto& [label, text] : AdminSettings(s)) {
    // Label, colon and padding make 14 columns, as in the fixed lines: a label of 8 gets 5 spaces.
    // A label may have at most 13 bytes, since the subtraction is unsigned.
    out << label << ":" << std::string(13 - label.size(), ' ') << esc(text) << "\n";
  }
  out << "PDF printen:  " << (s.PDFSupported ? "ja" : "nee") << "\n";

  out << "Printers:\n";
  if (s.Local.empty()) out << "  geen printers gevonden\n";
  for (const PrinterInfo& p : s.Local) {
    const std::string id = ServerIDText(s, p.Key);
    std::string line = Sprintf("  %s  %s (%s)  %s%s", esc(p.Name), esc(p.Key),
                               p.Type == "network" ? "netwerk" : "systeem", id, stateText(states, p.Key));
    // A printer without an entry in Queues gets no count at all, not a zero.
    for (const LaneQueue& q : s.Queues) {
      if (q.Key == p.Key) line += Sprintf("  %d wachtend", q.Waiting);
    }
    out << line << "\n";
  }

  out << "Laatste prints:\n";
  // An absent list and an empty one both read as nothing printed yet.
  const std::vector<PrintLogEntry> recent = s.Recent.value_or(std::vector<PrintLogEntry>{});
  if (recent.empty()) out << "  nog niets geprint\n";
  for (std::size_t i = 0; i < recent.size() && i < kRecentShown; ++i) {
    const PrintLogEntry& e = recent[i];
    std::string line = Sprintf("  %s  #%d %s  %s", localTime(e.At), e.ID, esc(e.Title), esc(e.Printer));
    if (e.Copies > 1) line += Sprintf("  %d×", e.Copies);
    // The + binds tighter than the ?:, so the error text joins the failed branch only.
    line += e.OK ? "  geprint" : "  mislukt: " + esc(e.Error);
    out << line << "\n";
  }
}

}  // namespace

int StatusCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const auto option = ConfigOption(args, usage::Status(), out, err);
  if (!option) return option.error();
  // Only the panel address is needed: the file is read, never written.
  const std::string& path = *option;
  // This default stays in force when the file cannot be read. A file that is read but does not
  // decode ends the command, so that it never asks at an address the user did not configure.
  std::string addr = Config{}.UIAddress();
  if (auto text = os::ReadFile(os::Path(path))) {
    auto cfg = DecodeConfig(*text);
    if (!cfg) {
      err << Sprintf("config %s is ongeldig: %v", path, cfg.error()) << "\n";
      return 1;
    }
    addr = cfg->UIAddress();
  }
  if (addr == "off") {
    err << "Het venster staat uit (ui_addr \"off\"), dus de status van de agent is niet op te vragen.\n";
    return 1;
  }
  // An answer of another account's program is not shown as the agent's.
  if (auto trusted = panel::CheckListener(addr); !trusted) {
    err << trusted.error().Message() << "\n";
    return 1;
  }
  panel::Request req;
  req.method = "GET";
  req.target = "/api/status";
  auto answer = panel::Call(Context::Background(), addr, req, std::chrono::seconds(5));
  // Tested before the general case below, which would report that no agent answers and lose this
  // error's own message.
  if (!answer && errors::As<panel::ForeignListenerAt>(answer.error()) != nullptr) {
    err << answer.error().Message() << "\n";
    return 1;
  }
  if (!answer || answer->status != 200) {
    err << Sprintf("Er antwoordt geen Quillbark-agent op http://%s.", addr) << "\n";
    return 1;
  }
  auto status = DecodeStatus(answer->body);
  if (!status) {
    err << Sprintf("Het antwoord op http://%s/api/status is geen status.", addr) << "\n";
    return 1;
  }
  // The states come from their own route; without them each printer's is
  // unknown.
  std::vector<PrinterStateEntry> states;
  req.target = "/api/printer-states";
  // A failed call, another HTTP status or an undecodable body leaves the list empty, and the
  // command still returns 0.
  if (auto answered = panel::Call(Context::Background(), addr, req, std::chrono::seconds(5));
      answered && answered->status == 200) {
    states = DecodePrinterStates(answered->body).value_or(std::vector<PrinterStateEntry>{});
  }
  show(*status, states, addr, out);
  return 0;
}

}  // namespace qb
