// quillbark-test-agent [--policy FILE] --config CONFIG: the headless agent
// for the page's tests in the browser, with the administrator's policies
// read from FILE rather than the machine's, and the tests' update key
// built in. Stopped with SIGTERM.
#include <cstdlib>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/os.h"
#include "base/version.h"
#include "cmd/shutdown_signal.h"
#include "core/policy/policy.h"
#include "core/run/runtime.h"
#include "core/update/feed.h"

namespace qb::update {

// Made by CMake with the tests' key (tests/core/update).
std::vector<PublicKey> TestKeys();

// In the place of the program's own keys: the linker takes this one, and
// not the one of the update library, which then stays out.
std::vector<PublicKey> BuiltInKeys() { return TestKeys(); }

}  // namespace qb::update

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::string policy;
  std::string config;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--policy") {
      policy = args[i + 1];
    } else if (args[i] == "--config") {
      config = args[i + 1];
    }
  }
  if (config.empty() || args.size() % 2 != 0) {
    qb::os::WriteStderr("usage: quillbark-test-agent [--policy FILE] --config CONFIG\n");
    return 2;
  }
  qb::SetAgentVersion(qb::ReleaseVersion());
  if (!policy.empty()) qb::SetPolicyLocationForTests(policy);
  auto [ctx, cancel] = qb::WithCancel(qb::Context::Background());
  qb::CancelOnShutdownSignal(cancel);
  auto runtime = qb::NewRuntime(config);
  if (!runtime) {
    qb::os::WriteStderr(runtime.error().Message() + "\n");
    return 1;
  }
  (*runtime)->Run(ctx, true);
  std::_Exit(0);
}
