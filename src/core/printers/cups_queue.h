// The CUPS scheduler, for the CUPS backends of the spooler and of PDF
// printing (spooler_cups.cpp, pdf_cups.cpp).
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/format.h"

namespace qb::printers {

// Sends data as one document of this format (a MIME type) to the queue, as a
// job named title ("Quillbark" when empty). An unknown queue fails before
// anything is sent. CUPS takes no empty documents: empty data only checks
// the queue.
Result<void> submitCupsDocument(std::string_view queue, std::string_view title, std::string_view data,
                                const char* format);

// The longest that submitCupsDocument takes: connecting (5 s), then at most
// five exchanges (the queue's check, the job, the document with its data,
// its end, a cancel), each of which may stall for 30 s.
inline constexpr Duration kCupsDocumentBound = std::chrono::seconds(5 + 5 * 30);

// Whether the CUPS scheduler answers a request.
bool cupsSchedulerAnswers();

}  // namespace qb::printers
