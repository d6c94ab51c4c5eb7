// PDF documents on spooler printers: SumatraPDF on Windows
// (pdf_sumatra_win.cpp), CUPS elsewhere (pdf_cups.cpp).
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/format.h"

namespace qb::printers {

// The longest that printPDFSystem takes for one document.
extern const Duration kPDFPrintBound;

// Prints the PDF document on the spooler's printer.
Result<void> printPDFSystem(std::string_view name, std::string_view title, std::string_view data);

}  // namespace qb::printers
