// The CUPS scheduler through libcups, for the CUPS helper program
// (quillbark-cups): the computer's installed queues, and documents sent to
// them.
#include <cups/cups.h>

#include <atomic>
#include <memory>
#include <string>
#include <system_error>

#include "base/format.h"
#include "core/printers/cups_scheduler.h"

namespace qb::printers::scheduler {
namespace {

struct HttpClose {
  void operator()(http_t* http) const { httpClose(http); }
};
using Http = std::unique_ptr<http_t, HttpClose>;

struct IppDelete {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDelete>;

constexpr int kConnectTimeoutMs = 5000;
// The probe runs for every status snapshot, so it gives up sooner.
constexpr int kProbeTimeoutMs = 2000;
// How long one exchange with the scheduler may stall once connected.
constexpr double kExchangeTimeoutSec = 30.0;
constexpr double kProbeExchangeTimeoutSec = 2.0;

std::atomic<bool> failNextWrite{false};

// A text from libcups, which may be missing.
std::string text(const char* s) { return s != nullptr ? s : ""; }

// The last CUPS failure of this thread, as a cause. A stalled connection
// leaves no CUPS status behind: then the connection's own error tells.
Error lastError(http_t* http = nullptr) {
  if (http != nullptr && cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE && httpError(http) != 0) {
    return Error(std::error_code(httpError(http), std::generic_category()).message());
  }
  return Error(text(cupsLastErrorString()));
}

bool failed(ipp_status_t status) { return status > IPP_STATUS_OK_EVENTS_COMPLETE; }

// A connection of its own to the scheduler, so that concurrent calls never
// share one.
Http connectScheduler(int timeoutMs = kConnectTimeoutMs, double exchangeTimeoutSec = kExchangeTimeoutSec) {
  Http http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, timeoutMs, nullptr));
  // Without a callback, an exchange that stalls this long fails.
  if (http) httpSetTimeout(http.get(), exchangeTimeoutSec, nullptr, nullptr);
  return http;
}

// The scheduler's answer to req, or nullptr with the thread's CUPS error set.
Ipp request(http_t* http, ipp_t* req, const char* resource) {
  Ipp resp(cupsDoRequest(http, req, resource));
  if (resp && failed(ippGetStatusCode(resp.get()))) return nullptr;
  return resp;
}

// The queue as a job request names it.
std::string printerURI(const std::string& queue) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                   queue.c_str());
  return uri;
}

// Fails, in the spooler's way, when the queue isn't there.
Result<void> checkQueue(http_t* http, const std::string& queue) {
  ipp_t* req = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerURI(queue).c_str());
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
  if (!request(http, req, "/")) return Fail(Errorf("Get-Printer-Attributes %q: %w", queue, lastError(http)));
  return {};
}

}  // namespace

static_assert(kDocumentBound == std::chrono::milliseconds(kConnectTimeoutMs) +
                                    5 * std::chrono::seconds(static_cast<int>(kExchangeTimeoutSec)));
static_assert(kQueuesBound == std::chrono::milliseconds(kConnectTimeoutMs) +
                                  std::chrono::seconds(static_cast<int>(kExchangeTimeoutSec)));

Result<std::vector<SpoolerQueue>> Queues() {
  Http http = connectScheduler();
  if (!http) {
    // No scheduler to reach: said as such, not as the socket's error.
    const std::string server = text(cupsServer());
    return Fail(Errorf("CUPS draait niet (geen verbinding met %s)",
                       server.starts_with('/') ? server : server + ":" + std::to_string(ippPort())));
  }
  ipp_t* req = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  static const char* const kAttrs[] = {"printer-name", "printer-type", "printer-is-temporary", "printer-state",
                                       "printer-state-reasons"};
  ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 5, nullptr, kAttrs);
  Ipp resp(cupsDoRequest(http.get(), req, "/"));
  if (!resp) return Fail(Errorf("CUPS-Get-Printers: %w", lastError(http.get())));
  const ipp_status_t status = ippGetStatusCode(resp.get());
  if (status == IPP_STATUS_ERROR_NOT_FOUND) return std::vector<SpoolerQueue>{};  // no queues at all
  if (failed(status)) return Fail(Errorf("CUPS-Get-Printers: %w", lastError()));

  // One group of attributes per queue. Printers that are only discovered on
  // the network, and the temporary queues made for them, are not installed.
  std::vector<SpoolerQueue> queues;
  std::string name;
  bool installed = true;
  int state = 0;
  std::vector<std::string> reasons;
  auto flush = [&] {
    if (!name.empty() && installed) queues.push_back(SpoolerQueue{name, cupsState(state, reasons)});
    name.clear();
    installed = true;
    state = 0;
    reasons.clear();
  };
  for (ipp_attribute_t* a = ippFirstAttribute(resp.get()); a != nullptr; a = ippNextAttribute(resp.get())) {
    const char* attrName = ippGetName(a);
    if (attrName == nullptr || ippGetGroupTag(a) != IPP_TAG_PRINTER) {
      flush();
      continue;
    }
    const std::string_view n = attrName;
    if (n == "printer-name") {
      name = text(ippGetString(a, 0, nullptr));
    } else if (n == "printer-type") {
      if ((ippGetInteger(a, 0) & CUPS_PRINTER_DISCOVERED) != 0) installed = false;
    } else if (n == "printer-is-temporary") {
      if (ippGetBoolean(a, 0) != 0) installed = false;
    } else if (n == "printer-state") {
      state = ippGetInteger(a, 0);
    } else if (n == "printer-state-reasons") {
      for (int i = 0; i < ippGetCount(a); ++i) {
        if (const char* r = ippGetString(a, i, nullptr); r != nullptr) reasons.emplace_back(r);
      }
    }
  }
  flush();
  return queues;
}

Result<void> Submit(std::string_view queue, std::string_view title, std::string_view data, const char* format) {
  if (queue.find('\0') != std::string_view::npos) return Fail(Error("invalid argument"));
  const std::string name(queue);
  Http http = connectScheduler();
  if (!http) return Fail(Errorf("Get-Printer-Attributes %q: %w", name, lastError()));
  if (Result<void> r = checkQueue(http.get(), name); !r) return r;
  if (data.empty()) return {};

  std::string jobName = title.empty() ? std::string("Quillbark") : std::string(title);
  if (jobName.find('\0') != std::string::npos) jobName = "Quillbark";
  const int job = cupsCreateJob(http.get(), name.c_str(), jobName.c_str(), 0, nullptr);
  if (job == 0) return Fail(Errorf("cupsCreateJob: %w", lastError(http.get())));

  // From here on a failure cancels the job, so nothing half-sent prints.
  auto cancel = [&](Error err) -> Result<void> {
    cupsCancelJob2(http.get(), name.c_str(), job, 0);
    return Fail(std::move(err));
  };
  if (cupsStartDocument(http.get(), name.c_str(), job, jobName.c_str(), format, 1) != HTTP_STATUS_CONTINUE) {
    return cancel(Errorf("cupsStartDocument: %w", lastError(http.get())));
  }
  http_status_t written = HTTP_STATUS_CONTINUE;
  if (failNextWrite.exchange(false)) {
    // The first half goes out; the rest fails as a broken connection would.
    written = cupsWriteRequestData(http.get(), data.data(), data.size() / 2);
    if (written == HTTP_STATUS_CONTINUE) written = HTTP_STATUS_ERROR;
  } else {
    written = cupsWriteRequestData(http.get(), data.data(), data.size());
  }
  if (written != HTTP_STATUS_CONTINUE) {
    Error err = Errorf("cupsWriteRequestData: %w", lastError(http.get()));
    cupsFinishDocument(http.get(), name.c_str());
    return cancel(std::move(err));
  }
  if (failed(cupsFinishDocument(http.get(), name.c_str()))) {
    return cancel(Errorf("cupsFinishDocument: %w", lastError(http.get())));
  }
  return {};
}

void FailNextWriteForTesting() { failNextWrite = true; }

bool Answers() {
  Http http = connectScheduler(kProbeTimeoutMs, kProbeExchangeTimeoutSec);
  if (!http) return false;
  Ipp resp(cupsDoRequest(http.get(), ippNewRequest(IPP_OP_CUPS_GET_DEFAULT), "/"));
  return resp != nullptr;
}

}  // namespace qb::printers::scheduler
