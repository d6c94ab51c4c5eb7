// Raw printing over one short-lived TCP connection (port 9100 printers).
#pragma once

#include <chrono>
#include <string_view>

#include "base/error.h"
#include "base/format.h"
#include "core/printers/state.h"

namespace qb::printers {

struct NetworkTimeouts {
  Duration connect = std::chrono::seconds(5);  // resolving and connecting together
  Duration write = std::chrono::seconds(30);   // the write deadline
};

// Sends data to address (host:port, an IPv6 host in brackets) in one write;
// nothing is read back.
Result<void> printNetwork(std::string_view address, std::string_view data, NetworkTimeouts timeouts = {});

struct ProbeTimeouts {
  Duration connect = std::chrono::seconds(2);
  Duration answer = std::chrono::seconds(1);  // for all questions and their answers
};

// Asks the printer at address for its real-time status (kStatusRequest) over
// a connection of its own. A connection that fails is kOffline; no answer
// within the bound is kUnknown. With ask false it only connects, sends
// nothing and gives kUnknown for a connection that succeeds.
PrinterState probeNetwork(std::string_view address, ProbeTimeouts timeouts = {}, bool ask = true);

}  // namespace qb::printers
