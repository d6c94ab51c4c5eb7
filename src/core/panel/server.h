// A small HTTP server for a route table: requests are handled on a
// bounded pool of threads, so a slow route never holds up the others and no
// client can make the program start threads without end.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "core/panel/handler.h"

namespace qb::panel {

struct ServerOptions {
  // The bound on reading a request's headers, and then on reading its body:
  // a client that sends slowly holds no connection for longer.
  Duration header_timeout = std::chrono::seconds(10);
  Duration body_timeout = std::chrono::seconds(10);
  // How long open requests may run on after the context has ended.
  Duration shutdown_grace = std::chrono::seconds(3);
  // Requests are handled on this many threads; at most handler_queue more
  // wait for one, and a request beyond that is answered 503.
  std::size_t handler_threads = 16;
  std::size_t handler_queue = 256;
  // Larger request bodies are answered with 413 and not read.
  std::size_t body_limit = std::size_t{1} << 20;
  // Connections from other computers are closed unanswered, whatever
  // address the server listens on.
  bool this_computer_only = true;
  // Called once the server listens, with the address it listens on (the
  // port filled in when addr asked for port 0).
  std::function<void(const std::string& listening)> on_listening;
};

// Listens on addr ("host:port") and serves handler until ctx ends; then
// shuts down gracefully and returns once every request task has ended. An
// error means the server could not listen or stopped for another reason than
// ctx.
Result<void> ServeHTTP(const Context& ctx, const std::string& addr, Handler handler, ServerOptions options = {});

}  // namespace qb::panel
