// Ends the host's context when the user or the system asks the process to
// stop: SIGINT or SIGTERM on Linux; Ctrl+C, Ctrl+Break or closing the console
// on Windows.
#pragma once

#include "base/context.h"

namespace qb {

// Call once, early in main, before other threads start.
void CancelOnShutdownSignal(CancelFunc cancel);
// Tells a waiting console handler that the process has finished stopping.
void ShutdownFinished();

}  // namespace qb
