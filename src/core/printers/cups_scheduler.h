// The CUPS scheduler through libcups (cups_scheduler_cups.cpp). Only the
// CUPS helper program (quillbark-cups) links it: libcups brings some forty
// libraries (GnuTLS, Kerberos, Avahi, D-Bus…) whose writable pages would
// otherwise stay in the agent's memory all day. The agent asks the helper
// (spooler_cups.cpp).
#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "core/printers/spooler.h"

namespace qb::printers::scheduler {

// The installed queues with their states, in the scheduler's order.
Result<std::vector<SpoolerQueue>> Queues();

// Sends data as one document of this format (a MIME type) to the queue, as a
// job named title ("Quillbark" when empty). An unknown queue fails before
// anything is sent. CUPS takes no empty documents: empty data only checks
// the queue.
Result<void> Submit(std::string_view queue, std::string_view title, std::string_view data, const char* format);

// Whether the scheduler answers a request.
bool Answers();

// For tests: the next document's data fails to go out, as when the connection
// breaks halfway, so that the cancel of a half-sent job runs against a real
// scheduler. Only a test's own process calls it; the helper program never does.
void FailNextWriteForTesting();

// The longest that Queues takes: connecting (5 s), then one exchange that
// may stall for 30 s.
inline constexpr Duration kQueuesBound = std::chrono::seconds(5 + 30);
// The longest that Submit takes: connecting, then at most five exchanges
// (the queue's check, the job, the document with its data, its end, a
// cancel).
inline constexpr Duration kDocumentBound = std::chrono::seconds(5 + 5 * 30);
// The longest that Answers takes: 2 s to connect, 2 s for the answer.
inline constexpr Duration kProbeBound = std::chrono::seconds(4);

}  // namespace qb::printers::scheduler
