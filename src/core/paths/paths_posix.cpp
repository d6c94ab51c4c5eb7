#include "base/os.h"
#include "core/paths/paths_platform.h"

namespace qb {

std::optional<std::string> fallbackBaseFolder() {
  if (auto xdg = os::GetEnv("XDG_DATA_HOME"); xdg && !xdg->empty()) return xdg;
  if (auto home = os::GetEnv("HOME"); home && !home->empty()) {
    return os::PathText(os::Path(*home) / ".local" / "share");
  }
  return std::nullopt;
}

}  // namespace qb
