// quillbark-policy-agent POLICY_FILE --config CONFIG: the headless agent
// with the administrator's policies read from POLICY_FILE rather than the
// machine's, for the page's tests in the browser. Stopped with SIGTERM.
#include <cstdlib>
#include <string>

#include "base/context.h"
#include "base/os.h"
#include "base/version.h"
#include "cmd/shutdown_signal.h"
#include "core/policy/policy.h"
#include "core/run/runtime.h"

int main(int argc, char** argv) {
  if (argc != 4 || std::string(argv[2]) != "--config") {
    qb::os::WriteStderr("usage: quillbark-policy-agent POLICY_FILE --config CONFIG\n");
    return 2;
  }
  qb::SetAgentVersion(qb::ReleaseVersion());
  qb::SetPolicyLocationForTests(argv[1]);
  auto [ctx, cancel] = qb::WithCancel(qb::Context::Background());
  qb::CancelOnShutdownSignal(cancel);
  auto runtime = qb::NewRuntime(argv[3]);
  if (!runtime) {
    qb::os::WriteStderr(runtime.error().Message() + "\n");
    return 1;
  }
  (*runtime)->Run(ctx, true);
  std::_Exit(0);
}
