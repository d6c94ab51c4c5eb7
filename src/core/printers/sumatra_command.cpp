#include <string>

#include "base/format.h"
#include "core/printers/sumatra.h"

namespace qb::printers {
namespace {

// One argument as the Windows C runtime and CommandLineToArgvW read it back:
// quoted when it is empty or holds blanks or quotes; backslashes are doubled
// only where they stand before a quote (a written one or the closing one).
void appendArgument(std::string& line, std::string_view arg) {
  const bool quote = arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string_view::npos;
  if (!quote) {
    line += arg;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      line.append(backslashes * 2 + 1, '\\');
    } else {
      line.append(backslashes, '\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, '\\');
  line += '"';
}

}  // namespace

std::vector<std::string> sumatraArguments(std::string_view printer, std::string_view file) {
  return {"-print-to", std::string(printer), "-print-settings", "fit", "-silent", "-exit-when-done", std::string(file)};
}

std::string windowsCommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& arg : args) {
    if (!line.empty()) line += ' ';
    appendArgument(line, arg);
  }
  return line;
}

std::string exitStatusText(std::uint32_t code) {
  if (code >= 65536) return Sprintf("exit status 0x%x", code);
  return Sprintf("exit status %d", code);
}

}  // namespace qb::printers
