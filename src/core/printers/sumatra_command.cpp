/*
 * Builds the argument list for SumatraPDF and words its exit code.
 */
#include <string>
#include <vector>

#include "base/format.h"
#include "core/printers/sumatra.h"

namespace qb::printers {

std::vector<std::string> sumatraArguments(std::string_view printer, std::string_view file) {
  return {"-print-to", std::string(printer), "-print-settings", "fit", "-silent", "-exit-when-done", std::string(file)};
}

std::string exitStatusText(std::uint32_t code) {
  // Large codes read better in hexadecimal: 65535 stays decimal, 65536 becomes 0x10000.
  if (code >= 65536) return Sprintf("exit status 0x%x", code);
  return Sprintf("exit status %d", code);
}

}  // namespace qb::printers
