#include <windows.h>

#include <cstdlib>
#include <mutex>

#include "cmd/shutdown_signal.h"
#include "core/logging/log.h"

namespace qb {
namespace {

std::mutex mu;
CancelFunc on_signal;
HANDLE finished = nullptr;

int requests = 0;

BOOL WINAPI Handler(DWORD type) {
  CancelFunc cancel;
  bool again = false;
  {
    std::lock_guard lock(mu);
    cancel = on_signal;
    again = ++requests > 1;
  }
  if (again && (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT)) {
    // A second Ctrl+C does not wait for a print that may take its time.
    Logf("%s", kStopNow);
    std::_Exit(1);
  }
  if (cancel) cancel();
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    // The process ends when this handler returns: give the agent the time
    // it needs to stop (the system allows a few seconds).
    WaitForSingleObject(finished, 5000);
  }
  return TRUE;
}

}  // namespace

void CancelOnShutdownSignal(CancelFunc cancel) {
  {
    std::lock_guard lock(mu);
    on_signal = std::move(cancel);
  }
  finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(&Handler, TRUE);
}

void ShutdownFinished() {
  if (finished != nullptr) SetEvent(finished);
}

}  // namespace qb
