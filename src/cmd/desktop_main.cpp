// quillbark: the desktop application.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/os.h"
#include "core/paths/paths.h"
#include "desktop/autostart_xdg.h"
#include "desktop/desktop.h"
#include "desktop/platform_gtk.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = qb::os::Args(argc, argv);
  auto platform = qb::desktop::NewGtkPlatform();
  qb::desktop::XdgAutostart autostart(qb::desktop::XdgAutostartFolder(), [] { return qb::os::ExecutablePath(); });
  const int status = qb::desktop::RunDesktop(args, qb::DefaultConfigPath(), *platform, autostart);
  // The runtime, sign-ins still waiting for the server and menu actions run
  // in tasks of their own that nobody waits for: end here rather than tear
  // their objects down under them. The logger buffers nothing.
  std::fflush(nullptr);
  std::_Exit(status);
}
