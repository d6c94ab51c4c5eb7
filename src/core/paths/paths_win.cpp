/*
 * Offers no folder, so configDirFor ends at the working directory.
 */
#include "core/paths/paths_platform.h"

namespace qb {

std::optional<std::string> fallbackBaseFolder() { return std::nullopt; }

}  // namespace qb
