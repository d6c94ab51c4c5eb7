// The pure halves of listing and dispatch, apart from the spooler and the
// network so that they can be checked on their own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/api/printer_info.h"
#include "core/config/config.h"

namespace qb::printers {

inline constexpr int kDefaultPort = 9100;

// The listing from the spooler's names (in its order) and the configured
// network printers, sorted by key.
std::vector<PrinterInfo> buildPrinterList(const std::vector<std::string>& spoolerNames,
                                          const std::vector<NetworkPrinter>& network);

// The address that printNetwork gets for the rest of a "net:" key.
std::string networkAddress(std::string_view rest);

// Where a print goes.
enum class Way { kPDFSystem, kSystem, kNetwork };
struct Route {
  Way way;
  std::string target;  // the spooler's printer name, or the network address
};
// The route of a server job (raw is false) or of a raw print (raw is true).
Result<Route> route(std::string_view key, std::string_view contentType, bool raw);

// "onbekende printer-key %q"
Error unknownKey(std::string_view key);

// Whether key names one of the listed printers: the same spooler printer,
// or the same network address in any of the forms that a "net:" key may
// take (net:printer.local and net:printer.local:9100 are one printer).
bool listed(std::string_view key, const std::vector<PrinterInfo>& list);
// Why a print to a key that is not listed is refused: "printer %q staat
// niet op deze computer" for a "sys:" or "net:" key, "onbekende printer-key
// %q" for any other.
Error notListed(std::string_view key);

}  // namespace qb::printers
