#include "cmd/status_command.h"

#include <ostream>

#include "base/format.h"
#include "base/json.h"
#include "base/os.h"
#include "core/config/config.h"
#include "core/panel/client.h"
#include "core/paths/paths.h"

namespace qb {
namespace {

constexpr std::size_t kRecentShown = 5;

std::string textOf(const json::Value& v, const char* key) {
  return v.is_object() && v.contains(key) && v[key].is_string() ? v[key].get<std::string>() : std::string();
}

bool flagOf(const json::Value& v, const char* key) {
  return v.is_object() && v.contains(key) && v[key].is_boolean() && v[key].get<bool>();
}

const json::Value& listOf(const json::Value& v, const char* key) {
  static const json::Value empty = json::Value::array();
  return v.is_object() && v.contains(key) && v[key].is_array() ? v[key] : empty;
}

std::string orDash(const std::string& s) { return s.empty() ? "—" : s; }

// "2026-12-15T09:30:05+01:00" as "2026-12-15 09:30:05".
std::string shortTime(std::string at) {
  if (at.size() < 19) return at;
  at[10] = ' ';
  return at.substr(0, 19);
}

void show(const json::Value& s, std::ostream& out) {
  out << "Quillbark Agent " << textOf(s, "version") << "\n";
  if (!flagOf(s, "logged_in")) {
    out << "Ingelogd:     nee\n";
    if (auto notice = textOf(s, "notice"); !notice.empty()) out << "Melding:      " << notice << "\n";
    if (auto server = textOf(s, "server_url"); !server.empty()) out << "Server:       " << server << "\n";
    return;
  }
  out << "Ingelogd:     ja, als " << orDash(textOf(s, "user_email")) << "\n";
  if (flagOf(s, "connected")) {
    out << "Verbinding:   verbonden\n";
  } else if (auto error = textOf(s, "last_error"); !error.empty()) {
    out << "Verbinding:   geen verbinding: " << error << "\n";
  } else {
    out << "Verbinding:   verbinden…\n";
  }
  out << "Team:         " << orDash(textOf(s, "team_name")) << "\n";
  out << "Apparaat:     " << orDash(textOf(s, "device_name")) << "\n";
  out << "Server:       " << textOf(s, "server_url") << "\n";
  out << "PDF printen:  " << (flagOf(s, "pdf_supported") ? "ja" : "nee") << "\n";

  out << "Printers:\n";
  const json::Value& local = listOf(s, "local_printers");
  if (local.empty()) out << "  geen printers gevonden\n";
  for (const json::Value& p : local) {
    const std::string key = textOf(p, "key");
    std::string id = "nog geen ID";
    for (const json::Value& known : listOf(s, "printers")) {
      if (textOf(known, "key") == key && known.contains("id") && known["id"].is_number_integer()) {
        id = "ID " + std::to_string(known["id"].get<std::int64_t>());
      }
    }
    out << Sprintf("  %s  %s (%s)  %s\n", textOf(p, "name"), key,
                   textOf(p, "type") == "network" ? "netwerk" : "systeem", id);
  }

  const json::Value& recent = listOf(s, "recent");
  out << "Laatste prints:\n";
  if (recent.empty()) out << "  nog niets geprint\n";
  for (std::size_t i = 0; i < recent.size() && i < kRecentShown; ++i) {
    const json::Value& e = recent[i];
    const std::int64_t id = e.contains("id") && e["id"].is_number_integer() ? e["id"].get<std::int64_t>() : 0;
    const std::int64_t copies =
        e.contains("copies") && e["copies"].is_number_integer() ? e["copies"].get<std::int64_t>() : 1;
    std::string line =
        Sprintf("  %s  #%d %s  %s", shortTime(textOf(e, "at")), id, textOf(e, "title"), textOf(e, "printer"));
    if (copies > 1) line += Sprintf("  %d×", copies);
    line += flagOf(e, "ok") ? "  geprint" : "  mislukt: " + textOf(e, "error");
    out << line << "\n";
  }
}

}  // namespace

int StatusCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string config_path;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--config" && i + 1 < args.size()) {
      config_path = args[++i];
    } else if (args[i].starts_with("--config=")) {
      config_path = args[i].substr(9);
    } else {
      err << Sprintf("onbekende optie: %s", args[i]) << "\n";
      return 2;
    }
  }
  // Only the panel address is needed: the file is read, never written.
  const std::string path = config_path.empty() ? DefaultConfigPath() : config_path;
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
  panel::Request req;
  req.method = "GET";
  req.target = "/api/status";
  auto answer = panel::Call(Context::Background(), addr, req, std::chrono::seconds(5));
  if (!answer || answer->status != 200) {
    err << Sprintf("Er antwoordt geen Quillbark-agent op http://%s.", addr) << "\n";
    return 1;
  }
  auto status = json::Parse(answer->body);
  if (!status || !status->is_object()) {
    err << Sprintf("Het antwoord op http://%s/api/status is geen status.", addr) << "\n";
    return 1;
  }
  show(*status, out);
  return 0;
}

}  // namespace qb
