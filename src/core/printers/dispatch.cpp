/*
 * Turns a printer key into a route, a way plus a target, and carries out prints, probes and time
 * bounds along it. Keys start with "sys:" for a spooler printer or "net:" for a network address,
 * and route() is the one place that takes them apart. PrintJob and LongestPrint pass it the same
 * arguments, so the bound belongs to the path the job takes. Listing runs the other way:
 * ListPrinters gathers spooler names and configured network printers, and buildPrinterList makes
 * keys of them. No state is kept between calls.
 */
#include "core/printers/dispatch.h"

#include <algorithm>
#include <cstdint>

#include "base/format.h"
#include "core/printers/network.h"
#include "core/printers/pdf.h"
#include "core/printers/printers.h"
#include "core/printers/spooler.h"

namespace qb {
namespace printers {
namespace {

constexpr std::string_view kSys = "sys:";
constexpr std::string_view kNet = "net:";

// Whether address splits into host and port: a host without colons and
// brackets, or a host in brackets, then a colon and a port (not checked).
bool isHostPort(std::string_view address) {
  const std::size_t lastColon = address.rfind(':');
  if (lastColon == std::string_view::npos) return false;
  // A colon was found, so address isn't empty and front() is valid. In "[::1]:9100" the bracket
  // closes at 4 and the last colon is at 5, so it splits; in "[::1]" the last colon is inside the
  // brackets, so it doesn't.
  if (address.front() == '[') {
    const std::size_t close = address.find(']');
    if (close == std::string_view::npos || close + 1 != lastColon) return false;
    return address.substr(1).find('[') == std::string_view::npos &&
           address.substr(close + 1).find(']') == std::string_view::npos;
  }
  const std::string_view host = address.substr(0, lastColon);
  return host.find(':') == std::string_view::npos && address.find_first_of("[]") == std::string_view::npos;
}

}  // namespace

std::vector<PrinterInfo> buildPrinterList(const std::vector<std::string>& spoolerNames,
                                          const std::vector<NetworkPrinter>& network) {
  std::vector<PrinterInfo> list;
  list.reserve(spoolerNames.size() + network.size());
  for (const std::string& name : spoolerNames) {
    list.push_back(PrinterInfo{.Key = std::string(kSys) + name, .Name = name, .Type = "system"});
  }
  for (const NetworkPrinter& p : network) {
    // Port 0 stands for the default, and the key always spells the port out.
    const std::int64_t port = p.Port == 0 ? kDefaultPort : p.Port;
    std::string name = p.Name.empty() ? Sprintf("%s:%d", p.Host, port) : p.Name;
    list.push_back(PrinterInfo{.Key = Sprintf("net:%s:%d", p.Host, port), .Name = std::move(name), .Type = "network"});
  }
  // Plain byte order, which puts every "net:" key before the "sys:" keys. Duplicate keys all stay
  // in the list.
  std::sort(list.begin(), list.end(), [](const PrinterInfo& a, const PrinterInfo& b) { return a.Key < b.Key; });
  return list;
}

std::string networkAddress(std::string_view rest) {
  // "printer.local:9100" stays as it is, "printer.local" becomes "printer.local:9100", and a bare
  // IPv6 host such as "fe80::1" becomes "[fe80::1]:9100".
  if (!rest.empty() && isHostPort(rest)) return std::string(rest);
  if (rest.find(':') == std::string_view::npos) return Sprintf("%s:%d", rest, kDefaultPort);
  return Sprintf("[%s]:%d", rest, kDefaultPort);
}

Error unknownKey(std::string_view key) { return Errorf("onbekende printer-key %q", key); }

bool listed(std::string_view key, const std::vector<PrinterInfo>& list) {
  // Both sides are routed as raw, so only way and target count. Targets are compared exactly, case
  // included.
  const Result<Route> wanted = route(key, "", true);
  if (!wanted) return false;
  return std::any_of(list.begin(), list.end(), [&wanted](const PrinterInfo& p) {
    const Result<Route> r = route(p.Key, "", true);
    return r && r->way == wanted->way && r->target == wanted->target;
  });
}

Error notListed(std::string_view key) {
  if (!key.starts_with(kSys) && !key.starts_with(kNet)) return unknownKey(key);
  return Errorf("printer %q staat niet op deze computer", key);
}

Result<Route> route(std::string_view key, std::string_view contentType, bool raw) {
  // Only a "sys:" key has a PDF way of its own. A PDF for a "net:" key falls through to kNetwork,
  // and its bytes go out unconverted.
  if (!raw && contentType == "pdf") {
    if (key.starts_with(kSys)) return Route{Way::kPDFSystem, std::string(key.substr(kSys.size()))};
    if (!key.starts_with(kNet)) return Fail(unknownKey(key));
  }
  if (key.starts_with(kSys)) return Route{Way::kSystem, std::string(key.substr(kSys.size()))};
  if (key.starts_with(kNet)) return Route{Way::kNetwork, networkAddress(key.substr(kNet.size()))};
  return Fail(unknownKey(key));
}

namespace {

Result<void> print(const Route& r, std::string_view title, std::string_view data) {
  switch (r.way) {
    case Way::kPDFSystem:
      return printPDFSystem(r.target, title, data);
    case Way::kSystem:
      return printSystem(r.target, title, data);
    case Way::kNetwork:
      // The network way has no place for a job title, so title is dropped here.
      return printNetwork(r.target, data);
  }
  return Fail(Error("onbekende printroute"));
}

}  // namespace

}  // namespace printers

PrinterList ListPrinters(const Config& cfg) {
  PrinterList out;
  Result<std::vector<printers::SpoolerQueue>> queues = printers::systemQueues();
  std::vector<std::string> names;
  if (queues) {
    for (const printers::SpoolerQueue& q : *queues) {
      names.push_back(q.name);
      out.States["sys:" + q.name] = q.state;
    }
  } else {
    // A failing spooler doesn't end the listing: the network printers are still returned, next to
    // the error.
    out.Err = queues.error();
  }
  out.Printers = printers::buildPrinterList(names, cfg.NetworkPrinters);
  return out;
}

PrinterState ProbeNetworkPrinter(std::string_view key, bool ask) {
  Result<printers::Route> r = printers::route(key, "", true);
  if (!r || r->way != printers::Way::kNetwork) return PrinterState::kUnknown;
  return printers::probeNetwork(r->target, {}, ask);
}

Result<void> PrintJob(std::string_view key, std::string_view title, std::string_view contentType,
                      std::string_view data) {
  Result<printers::Route> r = printers::route(key, contentType, false);
  if (!r) return Fail(r.error());
  return printers::print(*r, title, data);
}

Duration LongestPrint(std::string_view key, std::string_view contentType) {
  Result<printers::Route> r = printers::route(key, contentType, false);
  // PrintJob refuses such a key before it contacts a printer, so there is nothing to wait for.
  if (!r) return Duration::zero();
  switch (r->way) {
    case printers::Way::kPDFSystem:
      return printers::kPDFPrintBound;
    case printers::Way::kSystem:
      return printers::kSpoolerPrintBound;
    case printers::Way::kNetwork: {
      // The defaults that printNetwork also uses: 5 s to connect and 30 s to write make 35 s.
      const printers::NetworkTimeouts t;
      return t.connect + t.write;
    }
  }
  return Duration::zero();
}

Result<void> PrintTo(std::string_view key, std::string_view title, std::string_view data) {
  // Raw, so a "sys:" key goes to printSystem even when data holds a PDF.
  Result<printers::Route> r = printers::route(key, "", true);
  if (!r) return Fail(r.error());
  return printers::print(*r, title, data);
}

}  // namespace qb
