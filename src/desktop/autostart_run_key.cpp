#include "desktop/autostart_run_key.h"

#include "base/text.h"

namespace qb::desktop {

std::string RunCommandProgram(std::string_view command) {
  // Only blanks are trimmed, as the registry's commands are written.
  while (!command.empty() && command.front() == ' ') command.remove_prefix(1);
  while (!command.empty() && command.back() == ' ') command.remove_suffix(1);
  if (command.starts_with('"')) {
    command.remove_prefix(1);
    return std::string(command.substr(0, command.find('"')));
  }
  return std::string(command.substr(0, command.find_first_of(" \t")));
}

}  // namespace qb::desktop
