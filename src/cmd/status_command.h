// The headless host's "status" command.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace qb {

// quillbark-agent status [--config PATH]
// Shows the state of the agent that answers at the configuration's panel
// address. 0 when it answered and after --help, 1 when none did, 2 for wrong
// flags.
int StatusCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace qb
