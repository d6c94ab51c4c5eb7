// PDF documents through CUPS, which renders them for the queue's printer.
#include "core/printers/cups_queue.h"
#include "core/printers/pdf.h"
#include "core/printers/printers.h"

namespace qb {
namespace printers {

// The probe, then the document.
const Duration kPDFPrintBound = kCupsProbeBound + kCupsDocumentBound;

Result<void> printPDFSystem(std::string_view name, std::string_view title, std::string_view data) {
  Result<bool> answers = cupsSchedulerProbe();
  if (!answers) return Fail(answers.error());
  if (!*answers) {
    return Fail(Error("PDF printen op Linux vereist CUPS (installeer het, of start de CUPS-dienst)"));
  }
  return submitCupsDocument(name, title, data, "application/pdf");
}

}  // namespace printers

bool PDFSupported() { return printers::cupsSchedulerAnswers(); }

}  // namespace qb
