// Raw printing over one short-lived TCP connection (port 9100 printers).
#pragma once

#include <chrono>
#include <string_view>

#include "base/error.h"
#include "base/format.h"

namespace qb::printers {

struct NetworkTimeouts {
  Duration connect = std::chrono::seconds(5);  // resolving and connecting together
  Duration write = std::chrono::seconds(30);   // the write deadline
};

// Sends data to address (host:port, an IPv6 host in brackets) in one write;
// nothing is read back.
Result<void> printNetwork(std::string_view address, std::string_view data, NetworkTimeouts timeouts = {});

}  // namespace qb::printers
