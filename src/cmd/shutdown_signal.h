// Ends the host's context when the user or the system asks the process to
// stop: SIGINT or SIGTERM on Linux; Ctrl+C, Ctrl+Break or closing the console
// on Windows.
#pragma once

#include "base/context.h"

namespace qb {

inline constexpr const char* kStopNow = "nogmaals gevraagd om te stoppen: Quillbark Agent stopt direct";

// Call once, early in main, before other threads start. A second request
// ends the process at once, whatever it is waiting for.
void CancelOnShutdownSignal(CancelFunc cancel);
// Tells a waiting console handler that the process has finished stopping.
void ShutdownFinished();

}  // namespace qb
