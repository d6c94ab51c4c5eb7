// quillbark: the desktop application.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/os.h"
#include "cmd/shutdown_signal.h"
#include "core/paths/paths.h"
#include "desktop/desktop.h"

int main(int argc, char** argv) {
  qb::os::LimitAllocatorArenas();
  const std::vector<std::string> args = qb::os::Args(argc, argv);
  // SIGINT and SIGTERM (a console's Ctrl+C on Windows) stop the program as
  // its menu's "Afsluiten" does; before any other thread starts.
  auto [stop, request_stop] = qb::WithCancel(qb::Context::Background());
  qb::CancelOnShutdownSignal(request_stop);
  auto platform = qb::desktop::NewSystemPlatform();
  auto autostart = qb::desktop::NewSystemAutostart();
  const int status = qb::desktop::RunDesktop(args, qb::DefaultConfigPath(), *platform, *autostart, stop);
  qb::ShutdownFinished();
  // The runtime, sign-ins still waiting for the server and menu actions run
  // in tasks of their own that nobody waits for: end here rather than tear
  // their objects down under them. The logger buffers nothing.
  std::fflush(nullptr);
  std::_Exit(status);
}
