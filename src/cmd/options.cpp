/*
 * Turns a command's arguments into flags or an exit code. ParseFlags makes one pass and stops at
 * the first error; CommandFlags adds the help switches and turns errors and help into output and a
 * code; ConfigOption narrows the result to one path.
 */
#include "cmd/options.h"

#include <ostream>

#include "base/format.h"
#include "core/paths/paths.h"

namespace qb {

std::optional<std::string> Flags::Value(const std::string& name) const {
  auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

Result<Flags> ParseFlags(const std::vector<std::string>& args, const std::set<std::string>& with_value,
                         const std::set<std::string>& switches) {
  Flags flags;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    // Only the first = splits, so --server=a=b gives the value a=b.
    if (auto eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.erase(eq);
    }
    // A switch given a value, such as --help=1, is not accepted here and, not being in with_value,
    // ends as an unknown option.
    if (switches.contains(name) && !value) {
      flags.switches.insert(name);
    } else if (with_value.contains(name)) {
      // "--config --server x": the path was forgotten, not "--server".
      if (!value && i + 1 < args.size() && !args[i + 1].starts_with("--")) value = args[++i];
      // An empty value, as in --config=, passes: only a missing one or one with leading dashes is
      // refused.
      if (!value || value->starts_with("--")) {
        return Fail(Errorf("optie %s mist een waarde", name));
      }
      // When an option is repeated, the last value wins.
      flags.values[name] = *value;
    } else {
      return Fail(Errorf("onbekende optie: %s", name));
    }
  }
  return flags;
}

std::expected<Flags, int> CommandFlags(const std::vector<std::string>& args, const std::set<std::string>& with_value,
                                       const std::set<std::string>& switches, const std::string& usage,
                                       std::ostream& out, std::ostream& err) {
  std::set<std::string> with_help = switches;
  with_help.insert({"--help", "-h"});
  auto flags = ParseFlags(args, with_value, with_help);
  if (!flags) {
    err << flags.error().Message() << "\n";
    return std::unexpected(2);
  }
  // Help is looked at only after all arguments have parsed, so --help --bogus gives 2, not 0.
  if (flags->Has("--help") || flags->Has("-h")) {
    out << usage;
    return std::unexpected(0);
  }
  return std::move(*flags);
}

std::expected<std::string, int> ConfigOption(const std::vector<std::string>& args, const std::string& usage,
                                             std::ostream& out, std::ostream& err) {
  auto flags = CommandFlags(args, {"--config"}, {}, usage, out, err);
  if (!flags) return std::unexpected(flags.error());
  return flags->Value("--config").value_or(DefaultConfigPath());
}

}  // namespace qb
