/*
 * Turns a command's words into a Flags value in one left-to-right pass that ends at the first
 * wrong word, so a caller gets either the full set or one error. ConfigOption builds on that pass
 * for commands that take only --config.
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
    // Splits at the first "=" only: "--config=a=b" gives the name "--config" and the value "a=b".
    if (auto eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.erase(eq);
    }
    // A switch given a value, as in "--x=1", fails this test and is refused as unknown unless
    // with_value also holds its name.
    if (switches.contains(name) && !value) {
      flags.switches.insert(name);
    } else if (with_value.contains(name)) {
      // "--config --server x": the path was forgotten, not "--server".
      if (!value && i + 1 < args.size() && !args[i + 1].starts_with("--")) value = args[++i];
      if (!value || value->starts_with("--")) {
        return Fail(Errorf("optie %s mist een waarde", name));
      }
      // The last value wins when an option is repeated.
      flags.values[name] = *value;
    } else {
      return Fail(Errorf("onbekende optie: %s", name));
    }
  }
  return flags;
}

std::optional<std::string> ConfigOption(const std::vector<std::string>& args, std::ostream& err) {
  auto flags = ParseFlags(args, {"--config"});
  if (!flags) {
    err << flags.error().Message() << "\n";
    return std::nullopt;
  }
  return flags->Value("--config").value_or(DefaultConfigPath());
}

}  // namespace qb
