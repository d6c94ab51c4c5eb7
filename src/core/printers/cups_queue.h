// The CUPS scheduler, for the CUPS backends of the spooler and of PDF
// printing (spooler_cups.cpp, pdf_cups.cpp). Each call runs the CUPS helper
// program, quillbark-cups, which talks to the scheduler through libcups.
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/format.h"
#include "core/printers/cups_scheduler.h"

namespace qb::printers {

// Sends data as one document of this format (a MIME type) to the queue, as a
// job named title ("Quillbark" when empty). An unknown queue fails before
// anything is sent. CUPS takes no empty documents: empty data only checks
// the queue.
Result<void> submitCupsDocument(std::string_view queue, std::string_view title, std::string_view data,
                                const char* format);

// The longest that submitCupsDocument takes: the helper's own bound and a
// few seconds for starting it.
inline constexpr Duration kCupsDocumentBound = scheduler::kDocumentBound + std::chrono::seconds(5);

// Whether the CUPS scheduler answers a request; an error when that cannot
// be asked (the helper missing or broken).
Result<bool> cupsSchedulerProbe();
// The same, an error counted as no.
bool cupsSchedulerAnswers();

// The longest that cupsSchedulerProbe takes.
inline constexpr Duration kCupsProbeBound = scheduler::kProbeBound + std::chrono::seconds(5);

}  // namespace qb::printers
