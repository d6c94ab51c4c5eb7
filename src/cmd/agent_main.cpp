// quillbark-agent: the headless host of the agent runtime.
#include <chrono>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/os.h"
#include "base/text.h"
#include "base/version.h"
#include "cmd/shutdown_signal.h"
#include "core/paths/paths.h"
#include "core/run/runtime.h"

namespace {

constexpr const char* kUsage =
    "Gebruik: quillbark-agent [--config PAD]\n"
    "\n"
    "Start de Quillbark-agent zonder venster; stop met Ctrl+C.\n"
    "\n"
    "Opties:\n"
    "  --config PAD   het configuratiebestand (standaard in de gegevensmap)\n"
    "  --version      toont de versie\n"
    "  --help         toont deze hulp\n";

void Fatal(const std::string& message) {
  qb::os::WriteStderr(qb::FormatLogStamp(qb::ToLocalTime(std::chrono::system_clock::now())) + " " + message + "\n");
}

int Serve(const std::string& config_path) {
  auto [ctx, cancel] = qb::WithCancel(qb::Context::Background());
  qb::CancelOnShutdownSignal(cancel);
  auto runtime = qb::NewRuntime(config_path.empty() ? qb::DefaultConfigPath() : config_path);
  if (!runtime) {
    Fatal(runtime.error().Message());
    return 1;
  }
  (*runtime)->Run(ctx, true);
  qb::ShutdownFinished();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qb::SetAgentVersion("0.2.1");
  std::vector<std::string> args = qb::os::Args(argc, argv);
  std::string config_path;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      qb::os::WriteStdout(kUsage);
      return 0;
    }
    if (a == "--version") {
      qb::os::WriteStdout("quillbark-agent " + qb::AgentVersion() + "\n");
      return 0;
    }
    if (a == "--config" && i + 1 < args.size()) {
      config_path = args[++i];
    } else if (a.rfind("--config=", 0) == 0) {
      config_path = a.substr(9);
    } else {
      qb::os::WriteStderr(qb::Sprintf("onbekend argument %q\n\n", a) + kUsage);
      return 2;
    }
  }
  return Serve(config_path);
}
