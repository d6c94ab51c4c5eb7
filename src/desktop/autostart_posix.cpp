/*
 * Ties the system's autostart switch to the XDG folder and this executable's path.
 */
#include "base/os.h"
#include "desktop/autostart_xdg.h"

namespace qb::desktop {

std::unique_ptr<Autostart> NewSystemAutostart() {
  return std::make_unique<XdgAutostart>(XdgAutostartFolder(), [] { return os::ExecutablePath(); });
}

}  // namespace qb::desktop
