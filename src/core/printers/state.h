// What a local printer reports about itself: ready, out of paper, offline…
// and the readings that lead there: the ESC/POS real-time status of a
// network printer, CUPS's printer-state with its reasons, winspool's status
// bits.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qb {

enum class PrinterState { kOK, kOffline, kPaperOut, kPaperLow, kCoverOpen, kError, kUnknown };

// The state's word in JSON: "ok", "offline", "paper_out", "paper_low",
// "cover_open", "error", "unknown".
std::string_view StateWord(PrinterState s);
// The word read back; kUnknown for any other text.
PrinterState StateFromWord(std::string_view word);
// The Dutch text shown to people: "Klaar", "Offline", "Papier op"…
std::string_view StateText(PrinterState s);
// Whether nothing prints in this state until someone acts (the tray warns).
bool StateStopsPrinting(PrinterState s);

namespace printers {

// The real-time status questions put to a network printer, one after the
// other: DLE EOT 1 (printer), 2 (offline cause) and 4 (paper roll sensor).
inline constexpr std::string_view kStatusRequest{"\x10\x04\x01\x10\x04\x02\x10\x04\x04", 9};

// The state from the answer bytes to kStatusRequest, in order; answers that
// stopped early are read as far as they go. No answer, or one that is no ESC/POS
// status byte, is kUnknown.
PrinterState escposState(std::string_view answer);

// The state of a CUPS queue from printer-state (3 idle, 4 processing,
// 5 stopped) and printer-state-reasons.
PrinterState cupsState(int printerState, const std::vector<std::string>& reasons);

// The state of a winspool queue from PRINTER_INFO_2's Status and
// Attributes.
PrinterState winspoolState(unsigned long status, unsigned long attributes);

}  // namespace printers
}  // namespace qb
