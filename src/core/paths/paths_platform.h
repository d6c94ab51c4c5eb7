// The base folder to use when neither ProgramData nor AppData is set.
#pragma once

#include <optional>
#include <string>

namespace qb {

// Linux: $XDG_DATA_HOME, else ~/.local/share. Windows: none (the working
// directory holds the data).
std::optional<std::string> fallbackBaseFolder();

}  // namespace qb
