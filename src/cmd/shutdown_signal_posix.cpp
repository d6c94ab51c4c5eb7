#include <pthread.h>
#include <signal.h>

#include <thread>

#include "cmd/shutdown_signal.h"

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
  }).detach();
}

void ShutdownFinished() {}

}  // namespace qb
