#include "cmd/service_command.h"

#include <chrono>
#include <cstdlib>
#include <ostream>

#include "base/format.h"
#include "base/os.h"
#include "cmd/service.h"
#include "core/logging/log.h"
#include "core/paths/folder_trust.h"
#include "core/paths/paths.h"
#include "core/run/runtime.h"

namespace qb {
namespace {

constexpr const char* kUsage =
    "Gebruik: quillbark-agent service install|uninstall|start|stop|data-folder [service|shared]|program-folder MAP\n";

// The exit code of a service that would not trust its data path.
constexpr int kUntrustedDataPath = 2;

}  // namespace

int ServiceCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    out << kUsage;
    return 0;
  }
  const bool with_value = args.size() == 2 && (args[0] == "data-folder" || args[0] == "program-folder");
  const std::string verb = args.size() == 1 || with_value ? args[0] : "";
  const std::string name = service::kDisplayName;
  const auto failed = [&err](const Error& e) {
    err << e.Message() << "\n";
    return 1;
  };
  if (verb == "install") {
    auto program = os::ExecutablePath();
    if (!program) return failed(errors::New("het pad van dit programma is onbekend"));
    if (auto installed = service::Install(*program); !installed) return failed(installed.error());
    out << "Service " << name << " geïnstalleerd; hij start met Windows. Nu starten: quillbark-agent service start\n";
    return 0;
  }
  if (verb == "uninstall") {
    auto removed = service::Uninstall();
    if (!removed) return failed(removed.error());
    out << "Service " << name << (*removed ? " verwijderd" : " was niet geïnstalleerd") << "\n";
    return 0;
  }
  if (verb == "start") {
    if (auto started = service::Start(); !started) return failed(started.error());
    out << "Service " << name << " gestart\n";
    return 0;
  }
  if (verb == "stop") {
    auto stopped = service::Stop();
    if (!stopped) return failed(stopped.error());
    out << "Service " << name << (*stopped ? " gestopt" : " draaide niet") << "\n";
    return 0;
  }
  if (verb == "data-folder") {
    // The installer's step: the data folder's rights for every account, or
    // for the service when it is installed.
    if (auto secured = service::SecureDataFolder(args.size() == 2 ? args[1] : ""); !secured) {
      return failed(secured.error());
    }
    out << "Rechten van de gegevensmap gezet\n";
    return 0;
  }
  if (verb == "program-folder" && args.size() == 2) {
    // The installer's step before it writes the programs: the install
    // folder for the system and the administrators, read and execute for
    // the users, made anew when someone else made it.
    if (auto secured = trust::SecureDataFolder(args[1], trust::FolderMode::kPrograms); !secured) {
      return failed(Errorf("rechten van de installatiemap %s: %w", args[1], secured.error()));
    }
    out << "Rechten van de installatiemap gezet\n";
    return 0;
  }
  if (verb == "run") {
    // Started by the service manager: the headless host with the system's
    // data folder, stopped by the manager.
    auto ran = service::Run([](const Context& ctx, const std::function<void()>& running) {
      // As the system it trusts only what the administrators control: no
      // folder that anyone may have made is taken over, and nothing that
      // another user can change or redirect is read or written.
      DisableLegacyMove();
      // And before each open of a log file it checks again that no link
      // has come into the path since.
      trust::GuardLogOpens();
      // A data folder that is gone is made anew with the service's rights,
      // never with those that ProgramData hands down.
      if (!os::Stat(os::Path(configDir()))) (void)trust::SecureDataFolder(configDir(), trust::FolderMode::kService);
      const std::string config = DefaultConfigPath();
      if (auto trusted = trust::CheckDataPath(config, "installeer de service opnieuw als beheerder"); !trusted) {
        const std::string line = Sprintf("Quillbark Agent niet gestart: %v", trusted.error());
        service::LogEvent(line);
        // Into the agent log only where that is safe to write as the system.
        const std::string logs = logDir();
        if (trust::CheckTrusted(configDir(), true, "") && trust::CheckTrusted(logs, true, "") &&
            trust::CheckTrusted(os::PathText(os::Path(logs) / "quillbark-agent.log"), false, "")) {
          (void)SetupLogging();
        }
        Logf("%s", line);
        return kUntrustedDataPath;
      }
      // A desktop program's own agent may hold the folder: the service
      // runs and takes over when that agent ends, so that printing never
      // stops.
      running();
      auto runtime = NewRuntimeWhenFree(ctx, config, std::chrono::seconds(3), [](const Error& e) {
        const std::string line =
            Sprintf("Quillbark Agent wacht: %v; de service neemt het over zodra die agent stopt", e);
        service::LogEvent(line);
        Logf("%s", line);
      });
      if (!runtime && ctx.Done()) return 0;
      if (!runtime) {
        // A service has no console: the reason goes to the agent log.
        (void)SetupLogging();
        Logf("Quillbark Agent niet gestart: %v", runtime.error());
        return 1;
      }
      // As the system the service installs a newer version itself, from a
      // folder that only the administrators and the system may change.
      const std::string updates = os::PathText(os::Path(configDir()) / "updates");
      if (auto secured = trust::SecureDataFolder(updates, trust::FolderMode::kService); !secured) {
        Logf("updates worden niet geïnstalleerd: de map %s: %v", updates, secured.error());
      } else {
        (*runtime)->InstallUpdates(updates, service::StartInstaller);
      }
      (*runtime)->Run(ctx, true);
      return 0;
    });
    if (!ran) return failed(ran.error());
    // As the headless host does: a report task that outlived the stop
    // still uses the runtime's objects.
    std::_Exit(0);
  }
  err << kUsage;
  return 2;
}

}  // namespace qb
