// A caller of a panel's loopback server: tells whether an agent answers at
// a panel address, and asks it for its status or to sign in or out.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "core/panel/handler.h"

namespace qb::panel {

// Sends req to the panel server at addr ("host:port") and reads its answer.
// The Host header is the panel's own ("127.0.0.1:" and the port) and every
// method but GET carries "X-Quillbark: 1", so the guard lets the call pass.
// An error when nothing answers within timeout or when ctx ends first.
Result<Answer> Call(const Context& ctx, const std::string& addr, Request req, Duration timeout);

// One exchange with the server at addr, the request's headers sent as they
// are; the Host is addr itself unless the request names one. The connection
// is closed after the answer.
//
// Both send nothing over a connection whose other end is not a program
// that may be taken for the agent service (CheckConnection in
// listener_trust.h); the error is then ForeignListener(addr).
Result<Answer> Exchange(const Context& ctx, const std::string& addr, Request req, Duration timeout);

}  // namespace qb::panel
