// The desktop program's stop signals on Linux. Unlike the headless host it
// blocks nothing: a blocked signal stays blocked in every program it starts
// (the browser, the print log's program, WebKit's processes).
#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "cmd/shutdown_signal.h"
#include "core/logging/log.h"

namespace qb {
namespace {

struct Requests {
  CancelFunc cancel;
  int count = 0;  // on the signals' thread only
};

gboolean onSignal(gpointer data) {
  auto* requests = static_cast<Requests*>(data);
  if (++requests->count == 1) {
    requests->cancel();
    return G_SOURCE_CONTINUE;
  }
  // A second request does not wait for a print that may take its time.
  Logf("%s", kStopNow);
  std::_Exit(1);
}

}  // namespace

void CancelOnShutdownSignal(CancelFunc cancel) {
  // GLib's handler takes the signals; their sources run on a context of
  // their own, on a thread of their own, so that a stop is taken while the
  // event loop does not run: before it starts, and while the program waits
  // for its agent after it.
  static Requests requests;
  requests.cancel = std::move(cancel);
  GMainContext* context = g_main_context_new();
  for (const int sig : {SIGINT, SIGTERM}) {
    GSource* source = g_unix_signal_source_new(sig);
    g_source_set_callback(source, &onSignal, &requests, nullptr);
    g_source_attach(source, context);
    g_source_unref(source);
  }
  std::thread([context] {
    for (;;) g_main_context_iteration(context, TRUE);
  }).detach();
}

void ShutdownFinished() {}

}  // namespace qb
