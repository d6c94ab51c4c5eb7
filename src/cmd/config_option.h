// The one option of the read-only commands: --config PATH or --config=PATH.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace qb {

// The configuration file that args name, else the default one; nullopt,
// after telling err, for an option it does not know.
std::optional<std::string> ConfigOption(const std::vector<std::string>& args, std::ostream& err);

}  // namespace qb
