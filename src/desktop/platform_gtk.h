// The desktop shell platform on Linux: GtkApplication for the single
// instance, a GTK window with a WebKitGTK view that loads everything through
// the "quillbark:" scheme, and an Ayatana AppIndicator in the tray.
#pragma once

#include <memory>

#include "desktop/platform.h"

namespace qb::desktop {

std::unique_ptr<Platform> NewGtkPlatform();

}  // namespace qb::desktop
