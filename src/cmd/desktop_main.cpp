// quillbark: the desktop application.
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
  return qb::desktop::RunDesktop(args, qb::DefaultConfigPath(), *platform, autostart);
}
