// The headless host's "login" and "logout" commands.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace qb {

// quillbark-agent login [--config PATH] [--server URL] [--email ADDRESS]
//   [--password-stdin] [--team ID] [--device NAME]
// Asks for what the flags leave open, signs in and saves the outcome in the
// configuration file. 0 after a sign-in and after --help, 1 when it failed
// (an empty address, e-mail address or password included), 2 for wrong
// flags.
int LoginCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

// quillbark-agent logout [--config PATH]
// Signs out at the server and forgets the token locally; when not signed in,
// says so and writes nothing. 0 after a sign-out, when not signed in and
// after --help, 1 when it failed, 2 for wrong flags.
int LogoutCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace qb
