/*
 * Turns what a printer or its queue reports into one PrinterState, and that state into a JSON word
 * or a Dutch text. One table serves the word, the text and the way back from the word. The three
 * readers do not depend on each other; each ranks the causes by the order in which they are tested
 * or listed, so moving a line there changes the answer. Nothing here keeps state or talks to a
 * printer: callers bring the raw answers.
 */
#include "core/printers/state.h"

#include <array>
#include <utility>

namespace qb {
namespace {

struct Names {
  PrinterState state;
  std::string_view word;
  std::string_view text;
};

// kUnknown has to stay the last row, because names() falls back on the last row for a value that
// has none.
constexpr std::array<Names, 7> kNames{{
    {PrinterState::kOK, "ok", "Klaar"},
    {PrinterState::kOffline, "offline", "Offline"},
    {PrinterState::kPaperOut, "paper_out", "Papier op"},
    {PrinterState::kPaperLow, "paper_low", "Papier bijna op"},
    {PrinterState::kCoverOpen, "cover_open", "Klep open"},
    {PrinterState::kError, "error", "Storing"},
    {PrinterState::kUnknown, "unknown", "Onbekend"},
}};

const Names& names(PrinterState s) {
  for (const Names& n : kNames) {
    if (n.state == s) return n;
  }
  return kNames.back();
}

}  // namespace

std::string_view StateWord(PrinterState s) { return names(s).word; }
std::string_view StateText(PrinterState s) { return names(s).text; }

PrinterState StateFromWord(std::string_view word) {
  for (const Names& n : kNames) {
    if (n.word == word) return n.state;
  }
  return PrinterState::kUnknown;
}

bool StateStopsPrinting(PrinterState s) {
  // kPaperLow still prints and kUnknown proves nothing, so both give false.
  return s == PrinterState::kOffline || s == PrinterState::kPaperOut || s == PrinterState::kCoverOpen ||
         s == PrinterState::kError;
}

namespace printers {
namespace {

// Every ESC/POS status byte has bits 1 and 4 set and bits 0 and 7 clear.
bool isStatusByte(unsigned char b) { return (b & 0x93) == 0x12; }

}  // namespace

PrinterState escposState(std::string_view answer) {
  unsigned char bytes[3] = {0, 0, 0};  // printer, offline cause, paper sensor
  std::size_t n = 0;
  // The position of a byte tells which question it answers, so the reading ends at the first byte
  // that is no status byte; anything after it could not be matched to a question. n is then the
  // count of usable answers.
  for (; n < answer.size() && n < 3; ++n) {
    const auto b = static_cast<unsigned char>(answer[n]);
    if (!isStatusByte(b)) break;
    bytes[n] = b;
  }
  if (n == 0) return PrinterState::kUnknown;
  const bool offline = (bytes[0] & 0x08) != 0;
  const bool coverOpen = n > 1 && (bytes[1] & 0x04) != 0;
  const bool stoppedAtPaperEnd = n > 1 && (bytes[1] & 0x20) != 0;
  const bool errorOccurred = n > 1 && (bytes[1] & 0x40) != 0;
  const bool paperEnd = n > 2 && (bytes[2] & 0x60) != 0;
  const bool paperNearEnd = n > 2 && (bytes[2] & 0x0C) != 0;
  // A cause goes before the bare offline bit, since a printer that is out of paper may report
  // both. The bytes 0x1A 0x32 set offline (0x08) and stopped at paper end (0x20), and give
  // kPaperOut.
  if (coverOpen) return PrinterState::kCoverOpen;
  if (paperEnd || stoppedAtPaperEnd) return PrinterState::kPaperOut;
  if (errorOccurred) return PrinterState::kError;
  if (offline) return PrinterState::kOffline;
  if (paperNearEnd) return PrinterState::kPaperLow;
  return PrinterState::kOK;
}

PrinterState cupsState(int printerState, const std::vector<std::string>& reasons) {
  // The worst reason counts; a reason may carry a severity suffix.
  constexpr std::array<std::pair<std::string_view, PrinterState>, 8> kReasons{{
      {"door-open", PrinterState::kCoverOpen},
      {"cover-open", PrinterState::kCoverOpen},
      {"media-empty", PrinterState::kPaperOut},
      {"media-needed", PrinterState::kPaperOut},
      {"offline", PrinterState::kOffline},
      {"shutdown", PrinterState::kOffline},
      {"media-jam", PrinterState::kError},
      {"media-low", PrinterState::kPaperLow},
  }};
  // An index into kReasons, where a lower one is worse; the size of the table means that no reason
  // matched. With "media-low-warning" and "media-jam-error" it goes from 8 to 7 to 6, which is
  // kError.
  std::size_t worst = kReasons.size();
  for (std::string_view reason : reasons) {
    for (std::string_view suffix : {"-error", "-warning", "-report"}) {
      if (reason.ends_with(suffix)) {
        // Shortens only the view; the caller's string keeps its suffix.
        reason.remove_suffix(suffix.size());
        break;
      }
    }
    for (std::size_t i = 0; i < kReasons.size(); ++i) {
      if (kReasons[i].first == reason && i < worst) worst = i;
    }
  }
  const PrinterState fromReasons = worst < kReasons.size() ? kReasons[worst].second : PrinterState::kOK;
  // A reason that stops printing says more than the queue's state: stopped with "media-empty" is
  // kPaperOut, not kError. Low paper has to wait for the checks below, or it would hide a stopped
  // queue.
  if (fromReasons != PrinterState::kOK && fromReasons != PrinterState::kPaperLow) return fromReasons;
  if (printerState == 5) return PrinterState::kError;  // stopped: the queue prints nothing
  if (printerState != 3 && printerState != 4) return PrinterState::kUnknown;
  return fromReasons;
}

PrinterState winspoolState(unsigned long status, unsigned long attributes) {
  constexpr unsigned long kPaused = 0x1;
  constexpr unsigned long kError = 0x2;
  constexpr unsigned long kPaperJam = 0x8;
  constexpr unsigned long kPaperOut = 0x10;
  constexpr unsigned long kPaperProblem = 0x40;
  constexpr unsigned long kOffline = 0x80;
  constexpr unsigned long kOutputBinFull = 0x800;
  constexpr unsigned long kNotAvailable = 0x1000;
  constexpr unsigned long kNoToner = 0x40000;
  constexpr unsigned long kUserIntervention = 0x100000;
  constexpr unsigned long kOutOfMemory = 0x200000;
  constexpr unsigned long kDoorOpen = 0x400000;
  constexpr unsigned long kServerUnknown = 0x800000;
  constexpr unsigned long kWorkOffline = 0x400;  // an attribute, not a status bit

  // Several bits may be set at once, and the most specific one wins: 0x12 holds both kError and
  // kPaperOut and gives kPaperOut. Bits that are not tested here leave the state at kOK.
  if ((status & kDoorOpen) != 0) return PrinterState::kCoverOpen;
  if ((status & kPaperOut) != 0) return PrinterState::kPaperOut;
  if ((status & (kOffline | kNotAvailable | kServerUnknown)) != 0 || (attributes & kWorkOffline) != 0) {
    return PrinterState::kOffline;
  }
  if ((status & (kPaused | kError | kPaperJam | kPaperProblem | kOutputBinFull | kNoToner | kUserIntervention |
                 kOutOfMemory)) != 0) {
    return PrinterState::kError;
  }
  return PrinterState::kOK;
}

}  // namespace printers
}  // namespace qb
