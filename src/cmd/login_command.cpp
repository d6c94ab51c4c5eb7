#include "cmd/login_command.h"

#include <charconv>
#include <istream>
#include <map>
#include <optional>
#include <ostream>
#include <set>

#include "base/format.h"
#include "base/os.h"
#include "base/text.h"
#include "cmd/terminal.h"
#include "core/api/http_transport.h"
#include "core/config/config.h"
#include "core/paths/paths.h"
#include "core/ui/login.h"

namespace qb {
namespace {

constexpr int kUsage = 2;

struct Flags {
  std::map<std::string, std::string> values;
  std::set<std::string> switches;
};

// Reads "--name value", "--name=value" and the switches given.
Result<Flags> parseFlags(const std::vector<std::string>& args, const std::set<std::string>& with_value,
                         const std::set<std::string>& switches) {
  Flags flags;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    if (auto eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.erase(eq);
    }
    if (switches.contains(name) && !value) {
      flags.switches.insert(name);
    } else if (with_value.contains(name)) {
      if (!value) {
        if (i + 1 >= args.size()) return Fail(Errorf("optie %s mist een waarde", name));
        value = args[++i];
      }
      flags.values[name] = *value;
    } else {
      return Fail(Errorf("onbekende optie: %s", name));
    }
  }
  return flags;
}

std::optional<std::string> flag(const Flags& flags, const std::string& name) {
  auto it = flags.values.find(name);
  if (it == flags.values.end()) return std::nullopt;
  return it->second;
}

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

Result<std::shared_ptr<ConfigStore>> openStore(const Flags& flags) {
  return NewConfigStore(flag(flags, "--config").value_or(DefaultConfigPath()));
}

}  // namespace

int LoginCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
  auto flags = parseFlags(args, {"--config", "--server", "--email", "--team", "--device"}, {"--password-stdin"});
  if (!flags) {
    err << flags.error().Message() << "\n";
    return kUsage;
  }
  std::int64_t team = 0;
  if (auto text = flag(*flags, "--team")) {
    auto id = parseInt(*text);
    if (!id || *id < 1) {
      err << Sprintf("ongeldig team-id: %q", *text) << "\n";
      return kUsage;
    }
    team = *id;
  }
  auto store = openStore(*flags);
  if (!store) {
    err << store.error().Message() << "\n";
    return 1;
  }
  const Config cfg = (*store)->Get();

  std::string server = flag(*flags, "--server").value_or("");
  if (!flag(*flags, "--server")) {
    server =
        ask(in, out,
            cfg.ServerURL.empty() ? "Serveradres: " : Sprintf("Serveradres [%s]: ", http::RedactURL(cfg.ServerURL)));
  }
  std::string email = flag(*flags, "--email").value_or("");
  if (!flag(*flags, "--email")) email = ask(in, out, "E-mailadres: ");
  std::string password;
  if (flags->switches.contains("--password-stdin")) {
    password = readLine(in);
  } else {
    out << "Wachtwoord: " << std::flush;
    {
      term::EchoOff quiet;
      password = readLine(in);
    }
    out << "\n";
  }
  std::string device = flag(*flags, "--device").value_or("");
  if (!flag(*flags, "--device")) {
    std::string current = cfg.DeviceName.empty() ? os::HostName() : cfg.DeviceName;
    device = ask(in, out, Sprintf("Apparaatnaam (leeg voor %q): ", current));
  }

  const Context ctx = Context::Background();
  auto resp = LoginWithPassword(ctx, **store, server, email, password, team, device);
  if (!resp) {
    if (const auto* choice = errors::As<TeamChoiceError>(resp.error()); choice != nullptr && !choice->Teams.empty()) {
      const std::vector<Team> teams = choice->Teams;
      out << "Dit account hoort bij meerdere teams:\n";
      for (std::size_t i = 0; i < teams.size(); ++i) out << Sprintf("  %d. %s\n", i + 1, teams[i].Name);
      auto pick = parseInt(ask(in, out, "Kies een team (nummer): "));
      if (!pick || *pick < 1 || *pick > static_cast<std::int64_t>(teams.size())) {
        err << "Ongeldige keuze.\n";
        return 1;
      }
      resp = LoginWithPassword(ctx, **store, server, email, password, teams[*pick - 1].ID, device);
    }
  }
  if (!resp) {
    err << FriendlyError(resp.error()) << "\n";
    return 1;
  }
  out << Sprintf("Ingelogd als %s, team %s, apparaat %q.\n", resp->User.Email, resp->Team.Name, resp->Device.Name);
  return 0;
}

int LogoutCommand(const std::vector<std::string>& args, std::istream&, std::ostream& out, std::ostream& err) {
  auto flags = parseFlags(args, {"--config"}, {});
  if (!flags) {
    err << flags.error().Message() << "\n";
    return kUsage;
  }
  auto store = openStore(*flags);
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
