// "quillbark-agent service install|uninstall|start|stop|run": the agent as a
// system service.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace qb {

// args: the words after "service". Returns the exit status.
int ServiceCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace qb
