#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <thread>

#include "cmd/shutdown_signal.h"
#include "core/logging/log.h"

namespace qb {

void CancelOnShutdownSignal(CancelFunc cancel) {
  // Block the signals in every thread and take them on one waiting thread.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, cancel = std::move(cancel)] {
    int sig = 0;
    sigwait(&set, &sig);
    cancel();
    // A second request does not wait for a print that may take its time.
    sigwait(&set, &sig);
    Logf("%s", kStopNow);
    std::_Exit(1);
  }).detach();
}

void ShutdownFinished() {}

}  // namespace qb
