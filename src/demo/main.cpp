// quillbark-demo-server: a print server to try the agent with, and a
// virtual receipt printer beside it. Everything is kept in memory; Ctrl+C
// ends it (nothing is lost that a restart would not lose anyway).
#include <charconv>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/format.h"
#include "base/os.h"
#include "base/text.h"
#include "base/version.h"
#include "core/panel/server.h"
#include "demo/print_server.h"
#include "demo/virtual_printer.h"

namespace qb::demo {
namespace {

constexpr const char* kUsage =
    "Gebruik: quillbark-demo-server [opties]\n"
    "  --listen ADRES         waar de server luistert (standaard 127.0.0.1:8080)\n"
    "  --printer ADRES|off    de virtuele bonprinter (standaard 127.0.0.1:9100)\n"
    "  --receipts MAP         waar de bonnen bewaard worden (standaard quillbark-demo-receipts hier)\n"
    "  --password WACHTWOORD  het wachtwoord van beide accounts (standaard demo)\n"
    "  --poll-timeout S       hoe lang een vraag om een job openblijft (standaard 25)\n"
    "  --reoffer-after S      na hoeveel seconden zonder resultaat een job opnieuw wordt aangeboden (standaard 60)\n";

void say(const std::string& text) { (void)os::WriteStdout(text); }

// One stamped line on standard output; the server's threads share it.
void logLine(const std::string& line) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  say(FormatLogStamp(ToLocalTime(std::chrono::system_clock::now())) + " " + line + "\n");
}

int usage(const std::string& problem) {
  (void)os::WriteStderr(problem + "\n\n" + kUsage);
  return 2;
}

std::optional<std::chrono::seconds> seconds(const std::string& text) {
  long long n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 1 || n > 3600) return std::nullopt;
  return std::chrono::seconds(n);
}

bool loopbackHost(const std::string& addr) {
  const std::string host = addr.substr(0, addr.rfind(':'));
  return host.starts_with("127.") || host == "localhost" || host == "[::1]" || host == "::1";
}

}  // namespace

int Main(const std::vector<std::string>& args) {
  std::map<std::string, std::string> opts = {
      {"listen", "127.0.0.1:8080"}, {"printer", "127.0.0.1:9100"}, {"receipts", "quillbark-demo-receipts"},
      {"password", "demo"},         {"poll-timeout", "25"},        {"reoffer-after", "60"},
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    if (name == "--help" || name == "-h") {
      say(kUsage);
      return 0;
    }
    if (name == "--version") {
      say("quillbark-demo-server " + std::string(ReleaseVersion()) + "\n");
      return 0;
    }
    std::optional<std::string> value;
    if (const auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    if (!name.starts_with("--") || !opts.contains(name.substr(2))) return usage("onbekende optie: " + name);
    if (!value) {
      if (i + 1 >= args.size() || args[i + 1].starts_with("--")) return usage("optie " + name + " mist een waarde");
      value = args[++i];
    }
    opts[name.substr(2)] = *value;
  }
  DemoOptions options;
  options.password = opts["password"];
  options.log = logLine;
  const auto poll = seconds(opts["poll-timeout"]);
  const auto reoffer = seconds(opts["reoffer-after"]);
  if (!poll || !reoffer) return usage("--poll-timeout en --reoffer-after zijn seconden, 1 tot 3600");
  options.poll_timeout = *poll;
  options.reoffer_after = *reoffer;

  std::shared_ptr<VirtualPrinter> printer;
  if (opts["printer"] != "off") {
    auto started = VirtualPrinter::Start(opts["printer"], os::Path(opts["receipts"]), logLine);
    if (!started) {
      (void)os::WriteStderr("de virtuele bonprinter start niet: " + started.error().Message() + "\n");
      return 1;
    }
    printer = *started;
  }
  PrintServer server(options, printer);

  panel::ServerOptions serve;
  serve.this_computer_only = false;
  serve.handler_threads = 32;
  serve.body_limit = std::size_t{16} << 20;
  const bool local = loopbackHost(opts["listen"]);
  serve.on_listening = [&](const std::string& listening) {
    std::string text = "Quillbark demo-printserver " + std::string(ReleaseVersion()) +
                       ". Alles staat in het geheugen en is weg na een herstart.\n";
    text += "  Serveradres:  http://" + listening + "   (voor het aanmelden in Quillbark, en de demopagina)\n";
    if (printer) {
      text += "  Bonprinter:   " + printer->Address() + "   (voeg die toe als netwerkprinter; bonnen in " +
              os::PathText(printer->Folder()) + ")\n";
    }
    for (const DemoAccount& a : DemoAccounts()) {
      std::string teams;
      for (std::size_t i = 0; i < a.teams.size(); ++i) teams += (i ? " en " : "") + DemoTeamName(a.teams[i]);
      text += "  Account:      " + a.email + " / " + options.password + "   (" +
              (a.teams.size() == 1 ? "team " : "teams ") + teams + ")\n";
    }
    if (!local) text += "  Let op: de server is ook vanaf andere computers bereikbaar, met dit wachtwoord.\n";
    text += "Stoppen: Ctrl+C\n";
    say(text);
  };
  panel::Handler handler = server.Handler();
  if (local) handler = OnlyLocalNames(std::move(handler), opts["listen"].substr(0, opts["listen"].rfind(':')));
  if (auto served = panel::ServeHTTP(Context::Background(), opts["listen"], std::move(handler), serve); !served) {
    (void)os::WriteStderr("de demo-printserver start niet: " + served.error().Message() + "\n");
    return 1;
  }
  return 0;
}

}  // namespace qb::demo

int main(int argc, char** argv) { return qb::demo::Main(qb::os::Args(argc, argv)); }
