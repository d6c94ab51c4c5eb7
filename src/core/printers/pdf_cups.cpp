// PDF documents through CUPS, which renders them for the queue's printer.
#include "core/printers/cups_queue.h"
#include "core/printers/pdf.h"
#include "core/printers/printers.h"

namespace qb {
namespace printers {

const Duration kPDFPrintBound = kCupsDocumentBound;

Result<void> printPDFSystem(std::string_view name, std::string_view title, std::string_view data) {
  if (!cupsSchedulerAnswers()) {
    return Fail(Error("PDF printen op Linux vereist CUPS (installeer het, of start de CUPS-dienst)"));
  }
  return submitCupsDocument(name, title, data, "application/pdf");
}

}  // namespace printers

bool PDFSupported() { return printers::cupsSchedulerAnswers(); }

}  // namespace qb
