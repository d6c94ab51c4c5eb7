// The headless host's help: all of it for "quillbark-agent --help", and each
// command's own for "quillbark-agent COMMAND --help".
#pragma once

#include <string>

namespace qb::usage {

// Every command and every option, with the service lines of this platform.
std::string Agent();

std::string Login();
std::string Logout();
std::string Status();
std::string Diagnose();

}  // namespace qb::usage
