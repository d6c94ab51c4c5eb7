// The system's print spooler: winspool on Windows, CUPS elsewhere.
// spooler_winspool_win.cpp and spooler_cups.cpp implement it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "core/printers/state.h"

namespace qb::printers {

struct SpoolerQueue {
  std::string name;
  PrinterState state = PrinterState::kUnknown;
};

// The spooler's printers with their states, in the spooler's order.
Result<std::vector<SpoolerQueue>> systemQueues();

// How the CUPS helper hands the queues to the agent: a line per queue, the
// state's word (StateWord), a blank and the name, which takes the rest of
// the line. QueueLine writes one; QueueLines reads them back, passing over
// a line without a blank or without a name, and reads a word it does not
// know as kUnknown.
std::string QueueLine(const SpoolerQueue& q);
std::vector<SpoolerQueue> QueueLines(std::string_view text);

// The longest that printSystem takes for one document; zero when the
// spooler's calls have no bound.
extern const Duration kSpoolerPrintBound;

// Sends data as one raw document named title ("Quillbark" when empty) to the
// printer; returns once the spooler has accepted it.
Result<void> printSystem(std::string_view name, std::string_view title, std::string_view data);

}  // namespace qb::printers
