/*
 * Reads the arguments left to right; a later path replaces an earlier one.
 */
#include "cmd/config_option.h"

#include <ostream>

#include "base/format.h"
#include "core/paths/paths.h"

namespace qb {

std::optional<std::string> ConfigOption(const std::vector<std::string>& args, std::ostream& err) {
  std::string config_path;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // A last "--config" with no path after it falls through to the error.
    if (args[i] == "--config" && i + 1 < args.size()) {
      config_path = args[++i];
    } else if (args[i].starts_with("--config=")) {
      config_path = args[i].substr(9);
    } else {
      err << Sprintf("onbekende optie: %s", args[i]) << "\n";
      return std::nullopt;
    }
  }
  // "--config=" leaves the path empty, so it too gives the default.
  return config_path.empty() ? DefaultConfigPath() : config_path;
}

}  // namespace qb
