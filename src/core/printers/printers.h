// Printer keys, the list of reachable printers and the dispatch of a print
// to the right way of printing.
//
// A printer key is "sys:" and the spooler's printer name, or "net:" and a
// network address (host:port as listed; a bare host, an IPv6 literal, or an
// IPv6 literal in brackets with a port are also accepted when printing).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "core/api/printer_info.h"
#include "core/config/config.h"
#include "core/printers/state.h"

namespace qb {

// The spooler's printers and the configured network printers, sorted by key.
// The error comes from the spooler listing; the list is valid also when it
// is set. States holds the spooler's printers' states, read with the list.
struct PrinterList {
  std::vector<PrinterInfo> Printers;
  std::optional<Error> Err;
  std::map<std::string, PrinterState> States;
};
PrinterList ListPrinters(const Config& cfg);

// Prints one copy of a server job: content type "pdf" to a "sys:" key goes
// through the PDF path, everything else raw through PrintTo.
Result<void> PrintJob(std::string_view key, std::string_view title, std::string_view contentType,
                      std::string_view data);

// The longest that PrintJob takes for one copy; zero when that has no
// bound (or the key is unknown).
Duration LongestPrint(std::string_view key, std::string_view contentType);

// Sends the bytes raw to the printer with this key.
Result<void> PrintTo(std::string_view key, std::string_view title, std::string_view data);

// Asks the network printer with this "net:" key for its state: a refused
// or failed connection is kOffline, no answer within a second kUnknown.
// With ask false it only connects and sends nothing.
PrinterState ProbeNetworkPrinter(std::string_view key, bool ask = true);

// Whether PDF jobs can be printed on spooler printers here (the hello's "pdf"
// capability and the status snapshot's "pdf_supported").
bool PDFSupported();

}  // namespace qb
