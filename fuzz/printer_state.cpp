// What printers say about their state, read into a PrinterState: the bytes
// that a network printer answers to the real-time status questions, CUPS's
// printer-state with its reasons, winspool's status bits and the queue lines
// that the CUPS helper hands to the agent. Whatever comes in, nothing
// crashes, every state is one of the known ones, and the readings keep to
// their rules: only the status bytes that came in order count, the order
// and the severity suffix of a CUPS reason do not, and a queue line read
// back and written again reads the same.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/printers/spooler.h"
#include "core/printers/state.h"
#include "fuzz_input.h"

namespace {

using qb::PrinterState;

const char* const kReasons[] = {"none",         "door-open", "cover-open", "media-empty",
                                "media-needed", "offline",   "shutdown",   "media-jam",
                                "media-low",    "paused",    "toner-low",  "other-warning",
                                "-error",       "-warning",  "-report",    "media-jam-report-error"};
const char* const kSuffixes[] = {"-error", "-warning", "-report"};

void known(PrinterState s) {
  if (qb::StateFromWord(qb::StateWord(s)) != s) std::abort();
}

bool statusByte(char c) { return (static_cast<unsigned char>(c) & 0x93) == 0x12; }

void escpos(std::string_view answer) {
  const PrinterState s = qb::printers::escposState(answer);
  known(s);
  // The three answers in order; what follows them, or follows a byte that
  // is no status byte, is not read.
  std::size_t read = 0;
  while (read < answer.size() && read < 3 && statusByte(answer[read])) ++read;
  if ((read == 0) != (s == PrinterState::kUnknown)) std::abort();
  if (qb::printers::escposState(answer.substr(0, read)) != s) std::abort();
}

void cups(int state, std::vector<std::string> reasons) {
  const PrinterState s = qb::printers::cupsState(state, reasons);
  known(s);
  const bool stopping = s == PrinterState::kCoverOpen || s == PrinterState::kPaperOut || s == PrinterState::kOffline ||
                        s == PrinterState::kError;
  // A stopped queue prints nothing, and a state that CUPS does not have is
  // unknown unless a reason says more.
  if (state == 5 && !stopping) std::abort();
  if (state != 3 && state != 4 && state != 5 && !stopping && s != PrinterState::kUnknown) std::abort();
  if ((state == 3 || state == 4) && qb::printers::cupsState(7 - state, reasons) != s) std::abort();
  // The worst reason counts, wherever it stands, however often.
  std::vector<std::string> other = reasons;
  std::reverse(other.begin(), other.end());
  if (!reasons.empty()) other.push_back(reasons.front());
  if (qb::printers::cupsState(state, other) != s) std::abort();
  // A severity suffix says nothing more.
  for (std::string& r : other) {
    if (std::none_of(std::begin(kSuffixes), std::end(kSuffixes), [&r](const char* x) { return r.ends_with(x); })) {
      r += kSuffixes[r.size() % std::size(kSuffixes)];
    }
  }
  if (qb::printers::cupsState(state, other) != s) std::abort();
}

void winspool(unsigned long status, unsigned long attributes) {
  const PrinterState s = qb::printers::winspoolState(status, attributes);
  known(s);
  if (s == PrinterState::kUnknown || s == PrinterState::kPaperLow) std::abort();
  // Of the attributes only "work offline" counts.
  constexpr unsigned long kWorkOffline = 0x400;
  if (qb::printers::winspoolState(status, attributes & kWorkOffline) != s) std::abort();
}

void queueLines(std::string_view text) {
  const auto queues = qb::printers::QueueLines(text);
  if (queues.size() > static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1) std::abort();
  std::string again;
  for (const auto& q : queues) {
    known(q.state);
    if (q.name.empty() || q.name.find('\n') != std::string::npos) std::abort();
    again += qb::printers::QueueLine(q);
  }
  const auto reread = qb::printers::QueueLines(again);
  if (reread.size() != queues.size()) std::abort();
  for (std::size_t i = 0; i < queues.size(); ++i) {
    if (reread[i].name != queues[i].name || reread[i].state != queues[i].state) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  escpos(in.ConsumeRandomLengthString(8));
  const int state = in.ConsumeBool() ? in.ConsumeIntegralInRange(2, 6) : in.ConsumeIntegral<int>();
  std::vector<std::string> reasons(in.ConsumeIntegralInRange(0, 6));
  for (std::string& r : reasons) r = qb::fuzz::Pick(in, kReasons, std::size(kReasons), 32);
  cups(state, std::move(reasons));
  const auto status = in.ConsumeIntegral<std::uint32_t>();
  winspool(status, in.ConsumeIntegral<std::uint32_t>());
  queueLines(in.ConsumeRemainingBytesAsString());
  return 0;
}
