// The print server's answers, through the lenient reader: every record the
// client reads, and the status and printer-state records that the desktop
// reads from an agent service. What reads must write back and read again to
// the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/agent/printer_states.h"
#include "core/agent/status.h"
#include "core/api/records.h"

namespace {

template <class T>
void roundTrip(std::string_view text) {
  T first;
  if (!qb::DecodeRecord(text, first)) return;
  const std::string written = qb::json::Compact(qb::ToJSON(first));
  T second;
  if (!qb::DecodeRecord(written, second)) std::abort();
  if (qb::json::Compact(qb::ToJSON(second)) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  roundTrip<qb::HelloResponse>(text);
  roundTrip<qb::Job>(text);
  roundTrip<qb::LoginResponse>(text);
  roundTrip<qb::ServerPrinter>(text);
  roundTrip<qb::Team>(text);
  if (auto s = qb::DecodeStatus(text)) {
    const std::string written = qb::json::Compact(qb::ToJSON(*s));
    auto again = qb::DecodeStatus(written);
    if (!again || qb::json::Compact(qb::ToJSON(*again)) != written) std::abort();
  }
  if (auto states = qb::DecodePrinterStates(text)) {
    const std::string written = qb::json::Compact(qb::ToJSON(*states));
    auto again = qb::DecodePrinterStates(written);
    if (!again || qb::json::Compact(qb::ToJSON(*again)) != written) std::abort();
  }
  return 0;
}
