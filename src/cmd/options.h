// The command line's options: "--name value", "--name=value" and switches,
// read the same way by every command.
#pragma once

#include <expected>
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"

namespace qb {

struct Flags {
  std::map<std::string, std::string> values;
  std::set<std::string> switches;

  [[nodiscard]] std::optional<std::string> Value(const std::string& name) const;
  [[nodiscard]] bool Has(const std::string& name) const { return switches.contains(name); }
};

// Reads the options with a value and the switches given; any other
// argument is an error ("onbekende optie: …"). A value that is missing or
// starts with "--" gives "optie --name mist een waarde".
Result<Flags> ParseFlags(const std::vector<std::string>& args, const std::set<std::string>& with_value,
                         const std::set<std::string>& switches = {});

// A command's options, read as ParseFlags reads them, with --help and -h
// besides. Either the flags, or the exit code that the command ends with:
// 0 after --help, which writes usage to out; 2 after a wrong option, which
// writes its error to err.
std::expected<Flags, int> CommandFlags(const std::vector<std::string>& args, const std::set<std::string>& with_value,
                                       const std::set<std::string>& switches, const std::string& usage,
                                       std::ostream& out, std::ostream& err);

// The one option of the read-only commands: the configuration file that
// --config names, else the default one; or the exit code, as CommandFlags.
std::expected<std::string, int> ConfigOption(const std::vector<std::string>& args, const std::string& usage,
                                             std::ostream& out, std::ostream& err);

}  // namespace qb
