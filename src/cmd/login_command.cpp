#include "cmd/login_command.h"

#include <charconv>
#include <filesystem>
#include <istream>
#include <optional>
#include <ostream>

#include "base/format.h"
#include "base/os.h"
#include "base/text.h"
#include "cmd/options.h"
#include "cmd/terminal.h"
#include "cmd/usage.h"
#include "core/agent/status.h"
#include "core/api/http_transport.h"
#include "core/config/config.h"
#include "core/panel/client.h"
#include "core/panel/listener_trust.h"
#include "core/paths/paths.h"
#include "core/ui/login.h"

namespace qb {
namespace {

constexpr int kUsage = 2;

// One line of input without its line end; empty at the end of the input.
std::string readLine(std::istream& in) {
  std::string line;
  if (!std::getline(in, line)) return "";
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string ask(std::istream& in, std::ostream& out, const std::string& prompt) {
  out << prompt << std::flush;
  return readLine(in);
}

std::optional<std::int64_t> parseInt(std::string_view text) {
  text = TrimSpace(text);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// How many times a wrong team number is asked again in a terminal.
constexpr int kTeamAttempts = 3;

// Offers the teams and reads the choice: the chosen team's id, or nullopt
// after three answers that are not a listed number. Without a terminal to
// ask (--password-stdin), the teams are named with how to choose one.
std::optional<std::int64_t> chooseTeam(const std::vector<Team>& teams, bool interactive, std::istream& in,
                                       std::ostream& out, std::ostream& err) {
  // The names come from the print server: escaped, so that none steers the
  // terminal.
  if (!interactive) {
    err << "Dit account hoort bij meerdere teams; kies er een met --team:\n";
    for (const Team& t : teams) err << Sprintf("  --team %d   %s\n", t.ID, EscapeControls(t.Name));
    return std::nullopt;
  }
  // Each with the number that --team takes, for the next sign-in without
  // questions.
  out << "Dit account hoort bij meerdere teams:\n";
  for (std::size_t i = 0; i < teams.size(); ++i) {
    out << Sprintf("  %d. %s  (--team %d)\n", i + 1, EscapeControls(teams[i].Name), teams[i].ID);
  }
  for (int attempt = 0; attempt < kTeamAttempts; ++attempt) {
    auto pick = parseInt(ask(in, out, "Kies een team (nummer): "));
    if (pick && *pick >= 1 && *pick <= static_cast<std::int64_t>(teams.size())) return teams[*pick - 1].ID;
    err << Sprintf("Ongeldige keuze: kies een nummer van 1 tot en met %d.\n", teams.size());
  }
  return std::nullopt;
}

// Whether a given address differs from the administrator's, as the
// sign-in would complete it.
bool otherServer(std::string_view given, const std::string& fixed) {
  std::string url(TrimSpace(given));
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (url.find("://") == std::string::npos) url = "https://" + url;
  return AsciiLower(url) != AsciiLower(fixed);
}

// The administrator's policies; what was left out of them is said, so that
// nobody wonders why a policy has no effect.
Policies machinePolicies(std::ostream& err) {
  const PolicyRead read = ReadMachinePolicies();
  for (const std::string& problem : read.problems) err << "waarschuwing: " << EscapeControls(problem) << "\n";
  return read.policies;
}

std::string configPath(const Flags& flags) { return flags.Value("--config").value_or(DefaultConfigPath()); }

// Whether the configuration file is surely not there (not merely out of
// reach).
bool noFileYet(const std::string& path) {
  std::error_code ec;
  return !std::filesystem::exists(os::Path(path), ec) && !ec;
}

// What the configuration file says, read and never written: an empty
// configuration when there is no file yet, nullopt when the file does not
// read. An account that may not open the store (the service's file) may
// still reach the service.
std::optional<Config> peekConfig(const std::string& path) {
  if (noFileYet(path)) return Config{};
  auto text = os::ReadFile(os::Path(path));
  if (!text) return std::nullopt;
  auto cfg = DecodeConfig(*text);
  if (!cfg) return std::nullopt;
  return *cfg;
}

// An agent of this configuration that answers at its panel address.
struct RunningAgent {
  std::string addr;
  bool logged_in = false;
};

// The running agent of this configuration, when one answers at its panel
// address: the commands then go through it, so that the agent changes its
// own configuration and starts its new cycle at once. An agent of another
// configuration file that answers at the address does not count; a program
// of another account that listens there gets nothing and is named in the
// error.
Result<std::optional<RunningAgent>> runningAgent(const std::string& path, const Config& cfg) {
  std::string addr = cfg.UIAddress();
  if (addr == "off") return std::nullopt;
  if (auto trusted = panel::CheckListener(addr); !trusted) return Fail(trusted.error());
  panel::Request probe;
  probe.method = "GET";
  probe.target = "/api/status";
  auto answer = panel::Call(Context::Background(), addr, probe, std::chrono::seconds(2));
  if (!answer && errors::As<panel::ForeignListenerAt>(answer.error()) != nullptr) return Fail(answer.error());
  if (!answer || answer->status != 200) return std::nullopt;
  auto status = DecodeStatus(answer->body);
  if (!status) return std::nullopt;
  std::error_code ec1;
  std::error_code ec2;
  const auto theirs = std::filesystem::weakly_canonical(os::Path(status->ConfigPath), ec1);
  const auto ours = std::filesystem::weakly_canonical(os::Path(path), ec2);
  if (ec1 || ec2 || theirs != ours) return std::nullopt;
  return RunningAgent{addr, status->LoggedIn};
}

Result<panel::Answer> post(const std::string& addr, const std::string& path, const json::Value& body) {
  // Checked again before every call: the agent may have gone while a
  // person chose a team, and another program taken its address.
  if (auto trusted = panel::CheckListener(addr); !trusted) return Fail(trusted.error());
  panel::Request req;
  req.method = "POST";
  req.target = path;
  req.body = json::Compact(body);
  // A sign-in waits up to 30 s for the print server.
  return panel::Call(Context::Background(), addr, std::move(req), std::chrono::seconds(45));
}

// The "error" member of a panel answer, or fallback.
std::string panelError(const panel::Answer& answer, const std::string& fallback) {
  auto body = json::Parse(answer.body);
  if (body && body->is_object() && body->contains("error") && (*body)["error"].is_string()) {
    return (*body)["error"].get<std::string>();
  }
  return fallback;
}

int loginThroughPanel(const std::string& addr, const std::string& server, const std::string& email,
                      const std::string& password, std::int64_t team, const std::string& device, bool interactive,
                      std::istream& in, std::ostream& out, std::ostream& err) {
  for (;;) {
    json::Value body = json::Value::object();
    body["server_url"] = server;
    body["email"] = email;
    body["password"] = password;
    body["team_id"] = team;
    body["device_name"] = device;
    auto answer = post(addr, "/api/login", body);
    if (!answer) {
      err << Sprintf("agent op %s: %v", addr, answer.error()) << "\n";
      return 1;
    }
    auto got = json::Parse(answer->body).value_or(json::Value::object());
    if (answer->status == 200) {
      const auto field = [&got](const char* key) {
        return got.contains(key) && got[key].is_string() ? got[key].get<std::string>() : std::string();
      };
      out << Sprintf("Ingelogd als %s, team %s, apparaat %q.\n", TrimSpace(email), EscapeControls(field("team")),
                     field("device"));
      if (const std::string warning = field("warning"); !warning.empty()) out << EscapeControls(warning) << "\n";
      return 0;
    }
    if (answer->status == 409 && team == 0 && got.contains("teams") && got["teams"].is_array() &&
        !got["teams"].empty()) {
      std::vector<Team> teams;
      for (const auto& t : got["teams"]) {
        Team one;
        if (json::Decode(json::Compact(t), [&one](json::Reader& r) { ReadRecord(r, one); })) teams.push_back(one);
      }
      auto chosen = chooseTeam(teams, interactive, in, out, err);
      if (!chosen) return 1;
      team = *chosen;
      continue;
    }
    err << panelError(*answer, answer->status == 409 ? "kies een team" : Sprintf("HTTP %d", answer->status)) << "\n";
    return 1;
  }
}

}  // namespace

int LoginCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
  auto flags = CommandFlags(args, {"--config", "--server", "--email", "--team", "--device"}, {"--password-stdin"},
                            usage::Login(), out, err);
  if (!flags) return flags.error();
  std::int64_t team = 0;
  if (auto text = flags->Value("--team")) {
    auto id = parseInt(*text);
    if (!id || *id < 1) {
      err << Sprintf("ongeldig team-id: %q", *text) << "\n";
      return kUsage;
    }
    team = *id;
  }
  const std::string path = configPath(*flags);
  const Config cfg = peekConfig(path).value_or(Config{});
  // What the administrator fixed is not asked, and not to be given.
  const Policies policies = machinePolicies(err);
  if (policies.ServerURL) {
    if (auto given = flags->Value("--server"); given && otherServer(*given, *policies.ServerURL)) {
      err << Sprintf("het serveradres is ingesteld door de beheerder (%s); laat --server weg",
                     http::RedactURL(*policies.ServerURL))
          << "\n";
      return kUsage;
    }
  }
  if (policies.DeviceName && flags->Value("--device")) {
    err << "de naam van deze computer is ingesteld door de beheerder; laat --device weg\n";
    return kUsage;
  }
  // With the password on standard input nothing is asked: the input holds
  // the password only, and a script has no one to answer.
  const bool interactive = !flags->Has("--password-stdin");
  if (!interactive) {
    const auto missing = [&err](const char* name) {
      err << Sprintf("geef %s op: met --password-stdin wordt niets gevraagd", name) << "\n";
      return kUsage;
    };
    if (!flags->Value("--server") && cfg.ServerURL.empty() && !policies.ServerURL) return missing("--server");
    if (!flags->Value("--email")) return missing("--email");
  }
  // What is missing is said at once, before the next question.
  const auto empty = [&err](const char* message) {
    err << message << "\n";
    return 1;
  };
  // A question with the saved value in brackets: an empty answer takes it.
  const auto askWithSaved = [&in, &out](const std::string& question, const std::string& saved) {
    if (saved.empty()) return ask(in, out, question + ": ");
    std::string answer = ask(in, out, Sprintf("%s [%s]: ", question, EscapeControls(saved)));
    return TrimSpace(answer).empty() ? saved : answer;
  };

  // The sign-in takes an empty address as the saved one.
  std::string server = flags->Value("--server").value_or("");
  if (policies.ServerURL) {
    if (interactive) {
      out << Sprintf("Serveradres: %s %s\n", EscapeControls(http::RedactURL(*policies.ServerURL)), kSetByAdministrator);
    }
  } else if (!flags->Value("--server") && interactive) {
    server = ask(in, out,
                 cfg.ServerURL.empty() ? "Serveradres: "
                                       : Sprintf("Serveradres [%s]: ", EscapeControls(http::RedactURL(cfg.ServerURL))));
  }
  if (TrimSpace(server).empty() && cfg.ServerURL.empty() && !policies.ServerURL) {
    return empty("vul het serveradres in");
  }
  std::string email = flags->Value("--email").value_or("");
  if (!flags->Value("--email")) email = askWithSaved("E-mailadres", cfg.UserEmail);
  if (TrimSpace(email).empty()) return empty("vul je e-mailadres in");
  std::string password;
  if (!interactive) {
    password = readLine(in);
  } else {
    out << "Wachtwoord: " << std::flush;
    {
      term::EchoOff quiet;
      password = readLine(in);
    }
    out << "\n";
  }
  if (password.empty()) return empty("vul je wachtwoord in");
  // The sign-in takes an empty name as the saved one or the host name.
  std::string device = flags->Value("--device").value_or("");
  if (!flags->Value("--device") && interactive && !policies.DeviceName) {
    const std::string current = cfg.DeviceName.empty() ? os::HostName() : cfg.DeviceName;
    device = askWithSaved("Apparaatnaam", current);
  }

  auto agent = runningAgent(path, cfg);
  if (!agent) {
    err << agent.error().Message() << "\n";
    return 1;
  }
  if (*agent)
    return loginThroughPanel((*agent)->addr, server, email, password, team, device, interactive, in, out, err);
  auto store = NewConfigStore(path);
  if (!store) {
    err << store.error().Message() << "\n";
    return 1;
  }
  const Context ctx = Context::Background();
  auto resp = LoginWithPassword(ctx, **store, server, email, password, team, device);
  if (!resp) {
    if (const auto* choice = errors::As<TeamChoiceError>(resp.error()); choice != nullptr && !choice->Teams.empty()) {
      const std::vector<Team> teams = choice->Teams;
      auto chosen = chooseTeam(teams, interactive, in, out, err);
      if (!chosen) return 1;
      resp = LoginWithPassword(ctx, **store, server, email, password, *chosen, device);
    }
  }
  if (!resp) {
    err << FriendlyError(resp.error(), server.empty() ? (*store)->Get().ServerURL : server) << "\n";
    return 1;
  }
  out << Sprintf("Ingelogd als %s, team %s, apparaat %q.\n", EscapeControls(resp->User.Email),
                 EscapeControls(resp->Team.Name), resp->Device.Name);
  if (Unencrypted((*store)->Get().ServerURL)) out << kUnencryptedWarning << "\n";
  // No agent of this configuration answered: nothing prints with this
  // sign-in until one starts, or, when one runs without its panel, starts
  // again.
  out << "Start nu de agent (of start hem opnieuw) om te printen: het programma Quillbark, of quillbark-agent "
         "zonder venster.\n";
  return 0;
}

int LogoutCommand(const std::vector<std::string>& args, std::istream&, std::ostream& out, std::ostream& err) {
  auto flags = CommandFlags(args, {"--config"}, {}, usage::Logout(), out, err);
  if (!flags) return flags.error();
  if (!machinePolicies(err).SignOutAllowed()) {
    err << kSignOutDisabled << "\n";
    return 1;
  }
  const std::string path = configPath(*flags);
  // Signed out already: nothing to tell the server, and no file to write.
  constexpr const char* kNotSignedIn = "Niet ingelogd.\n";
  // Without a configuration no agent runs with it: an agent makes its
  // file at the start.
  if (noFileYet(path)) {
    out << kNotSignedIn;
    return 0;
  }
  const std::optional<Config> cfg = peekConfig(path);
  auto agent = runningAgent(path, cfg.value_or(Config{}));
  if (!agent) {
    err << agent.error().Message() << "\n";
    return 1;
  }
  if (const auto& running = *agent) {
    if (!running->logged_in) {
      out << kNotSignedIn;
      return 0;
    }
    auto answer = post(running->addr, "/api/logout", json::Value::object());
    if (!answer) {
      err << Sprintf("agent op %s: %v", running->addr, answer.error()) << "\n";
      return 1;
    }
    if (answer->status != 200) {
      err << panelError(*answer, Sprintf("HTTP %d", answer->status)) << "\n";
      return 1;
    }
    out << "Afgemeld.\n";
    return 0;
  }
  // A file that does not read is left to the store, which says why.
  if (cfg && cfg->Token.empty()) {
    out << kNotSignedIn;
    return 0;
  }
  auto store = NewConfigStore(path);
  if (!store) {
    err << store.error().Message() << "\n";
    return 1;
  }
  if (auto done = Logout(Context::Background(), **store); !done) {
    err << FriendlyError(done.error()) << "\n";
    return 1;
  }
  out << "Afgemeld.\n";
  return 0;
}

}  // namespace qb
