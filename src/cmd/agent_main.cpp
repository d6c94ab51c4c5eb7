// quillbark-agent: the headless host of the agent runtime.
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/os.h"
#include "base/text.h"
#include "base/version.h"
#include "cmd/diagnose_command.h"
#include "cmd/login_command.h"
#include "cmd/options.h"
#include "cmd/service.h"
#include "cmd/service_command.h"
#include "cmd/shutdown_signal.h"
#include "cmd/status_command.h"
#include "cmd/terminal.h"
#include "cmd/usage.h"
#include "core/logging/log.h"
#include "core/paths/folder_trust.h"
#include "core/paths/paths.h"
#include "core/run/folder_lock.h"
#include "core/run/runtime.h"

namespace {

// How often a unit tries again for a data folder that another agent holds.
constexpr auto kFolderRetry = std::chrono::seconds(3);

void Fatal(const std::string& message) {
  qb::os::WriteStderr(qb::FormatLogStamp(qb::ToLocalTime(std::chrono::system_clock::now())) + " " + message + "\n");
}

// Under systemd (its StateDirectory named in STATE_DIRECTORY) the agent
// runs as the system's: a data path outside that directory must be one that
// no other user can change or redirect, and no former data folder is taken
// over.
qb::Result<void> checkSystemDataPath(const std::string& config_path) {
  const auto state = qb::os::GetEnv("STATE_DIRECTORY");
  if (!state || state->empty()) return {};
  const std::string dir = state->substr(0, state->find(':'));
  if (qb::trust::Inside(qb::configDir(), dir) && qb::trust::Inside(config_path, dir)) return {};
  return qb::trust::CheckDataPath(
      config_path,
      "zet ProgramData terug op de StateDirectory van de unit, of maak de map alleen voor root schrijfbaar");
}

int Serve(const std::string& given_path) {
  auto [ctx, cancel] = qb::WithCancel(qb::Context::Background());
  qb::CancelOnShutdownSignal(cancel);
  if (qb::os::GetEnv("STATE_DIRECTORY")) {
    qb::DisableLegacyMove();
    // The unit's agent checks before each open of a log file that no link
    // has come into its path since the start.
    qb::trust::GuardLogOpens();
  }
  const std::string config_path = given_path.empty() ? qb::DefaultConfigPath() : given_path;
  if (auto trusted = checkSystemDataPath(config_path); !trusted) {
    Fatal("Quillbark Agent niet gestart: " + trusted.error().Message());
    return 2;
  }
  // A unit waits for an agent that holds the data folder to end, so that
  // printing goes on; started by hand, a second agent ends at once.
  auto runtime =
      qb::os::GetEnv("STATE_DIRECTORY")
          ? qb::NewRuntimeWhenFree(
                ctx, config_path, kFolderRetry,
                [](const qb::Error& e) { qb::Logf("Quillbark Agent wacht: %v; hij start zodra die agent stopt", e); })
          : qb::NewRuntime(config_path);
  if (!runtime && ctx.Done()) return 0;
  if (!runtime) {
    const bool in_use = qb::errors::As<qb::FolderInUse>(runtime.error()) != nullptr;
    Fatal((in_use ? "Quillbark Agent niet gestart: " : "") + runtime.error().Message());
    return 1;
  }
  (*runtime)->Run(ctx, true);
  qb::ShutdownFinished();
  // A result report that outlived the stop's wait still uses the runtime's
  // objects and the logger: end here rather than tear them down under it.
  // Everything logged is written already (the logger buffers nothing).
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  qb::os::LimitAllocatorArenas();
  qb::SetAgentVersion(qb::ReleaseVersion());
  std::vector<std::string> args = qb::os::Args(argc, argv);
  if (!args.empty() && args[0] == "status") {
    return qb::StatusCommand(std::vector<std::string>(args.begin() + 1, args.end()), qb::term::Out(), qb::term::Err());
  }
  if (!args.empty() && args[0] == "diagnose") {
    return qb::DiagnoseCommand(std::vector<std::string>(args.begin() + 1, args.end()), qb::term::Out(),
                               qb::term::Err());
  }
  if (!args.empty() && args[0] == "service") {
    return qb::ServiceCommand(std::vector<std::string>(args.begin() + 1, args.end()), qb::term::Out(), qb::term::Err());
  }
  if (!args.empty() && (args[0] == "login" || args[0] == "logout")) {
    std::vector<std::string> rest(args.begin() + 1, args.end());
    auto& in = qb::term::In();
    auto& out = qb::term::Out();
    auto& err = qb::term::Err();
    return args[0] == "login" ? qb::LoginCommand(rest, in, out, err) : qb::LogoutCommand(rest, in, out, err);
  }
  // A word that is no option (a mistyped command) is named as such.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].starts_with("-") || (i > 0 && args[i - 1] == "--config")) continue;
    qb::os::WriteStderr(qb::Sprintf("onbekend argument %q\n\n", args[i]) + qb::usage::Agent());
    return 2;
  }
  auto flags = qb::ParseFlags(args, {"--config"}, {"--help", "-h", "--version"});
  if (!flags) {
    qb::os::WriteStderr(flags.error().Message() + "\n\n" + qb::usage::Agent());
    return 2;
  }
  if (flags->Has("--help") || flags->Has("-h")) {
    qb::os::WriteStdout(qb::usage::Agent());
    return 0;
  }
  if (flags->Has("--version")) {
    qb::os::WriteStdout("quillbark-agent " + qb::AgentVersion() + "\n");
    return 0;
  }
  const std::string config_path = flags->Value("--config").value_or("");
  return Serve(config_path);
}
