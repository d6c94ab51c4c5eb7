#include "desktop/backend.h"

#include <algorithm>
#include <array>

#include "base/format.h"
#include "base/os.h"
#include "base/text.h"
#include "core/logging/log.h"
#include "core/panel/client.h"
#include "core/panel/listener_trust.h"
#include "core/panel/page.h"
#include "core/run/folder_lock.h"

namespace qb::desktop {
namespace {

constexpr auto kProbeTimeout = std::chrono::seconds(2);
// The proxy has no bound of its own: the request's context ends it.
constexpr auto kProxyTimeout = std::chrono::hours(24);

class EmbeddedBackend final : public Backend {
 public:
  EmbeddedBackend(std::shared_ptr<Runtime> rt, std::shared_ptr<WaitGroup> stopped)
      : rt_(std::move(rt)), stopped_(std::move(stopped)) {}
  [[nodiscard]] panel::Handler Handler() const override { return rt_->Handler(); }
  [[nodiscard]] bool LoggedIn() const override { return rt_->Store->Get().LoggedIn(); }
  [[nodiscard]] std::string Mode() const override { return "embedded"; }
  [[nodiscard]] Result<qb::Status> Status() const override { return rt_->Agent->Status(); }
  [[nodiscard]] Result<std::vector<PrinterStateEntry>> PrinterStates() const override {
    return rt_->Agent->PrinterStates();
  }
  [[nodiscard]] std::string PanelAddress() const override { return rt_->uiAddr(); }
  void WaitStopped() const override {
    if (stopped_) stopped_->Wait();
  }
  [[nodiscard]] bool WaitStoppedFor(Duration timeout) const override { return !stopped_ || stopped_->WaitFor(timeout); }

 private:
  std::shared_ptr<Runtime> rt_;
  std::shared_ptr<WaitGroup> stopped_;
};

// Headers that belong to one connection, or that a proxy adds; none of
// them is passed on.
bool dropped(std::string_view name, const std::vector<std::string>& listed) {
  static constexpr std::array<std::string_view, 13> kNames = {"connection",
                                                              "keep-alive",
                                                              "proxy-authenticate",
                                                              "proxy-authorization",
                                                              "proxy-connection",
                                                              "te",
                                                              "trailer",
                                                              "transfer-encoding",
                                                              "upgrade",
                                                              "forwarded",
                                                              "x-forwarded-for",
                                                              "x-forwarded-host",
                                                              "x-forwarded-proto"};
  const std::string lower = AsciiLower(name);
  return std::find(kNames.begin(), kNames.end(), lower) != kNames.end() ||
         std::find(listed.begin(), listed.end(), lower) != listed.end();
}

// The names a Connection header lists, in lower case.
std::vector<std::string> connectionNames(const panel::Headers& headers) {
  std::vector<std::string> names;
  for (const auto& [name, value] : headers) {
    if (AsciiLower(name) != "connection") continue;
    std::size_t at = 0;
    while (at <= value.size()) {
      const std::size_t comma = std::min(value.find(',', at), value.size());
      const std::string_view one = TrimSpace(std::string_view(value).substr(at, comma - at));
      if (!one.empty()) names.push_back(AsciiLower(one));
      at = comma + 1;
    }
  }
  return names;
}

panel::Headers withoutHopHeaders(const panel::Headers& headers) {
  const auto listed = connectionNames(headers);
  panel::Headers kept;
  for (const auto& h : headers) {
    if (!dropped(h.first, listed)) kept.push_back(h);
  }
  return kept;
}

}  // namespace

panel::Request ProxyRequest(const panel::Request& in, const std::string& addr) {
  panel::Request out;
  out.method = in.method;
  out.target = in.target;
  out.body = in.body;
  for (auto& h : withoutHopHeaders(in.headers)) {
    const std::string lower = AsciiLower(h.first);
    // The window's cookie belongs to the desktop's own origin: it never
    // leaves this process.
    if (lower == "host" || lower == "origin" || lower == "x-quillbark" || lower == "cookie") continue;
    out.headers.push_back(std::move(h));
  }
  out.headers.emplace_back("Host", addr);
  out.headers.emplace_back("X-Quillbark", "1");
  return out;
}

panel::Headers ProxyAnswerHeaders(const panel::Headers& headers) {
  // Nor may the service set one for the desktop's origin, nor say what the
  // window may load and run.
  panel::Headers kept;
  for (auto& h : withoutHopHeaders(headers)) {
    const std::string lower = AsciiLower(h.first);
    if (lower != "set-cookie" && lower != "content-security-policy" && lower != "content-security-policy-report-only") {
      kept.push_back(std::move(h));
    }
  }
  // The window's own policy, that of the page the embedded agent serves.
  kept.emplace_back("Content-Security-Policy", embedded::kPagePolicy);
  return kept;
}

Error NoDataAccessError(const std::string& config_path, const Error& cause) {
  return Error::Typed(
      NoDataAccess{config_path},
      Sprintf("Quillbark kan de gegevensmap niet gebruiken: dit account heeft geen toegang tot %s. "
              "Eén Quillbark-service bedient alle accounts van deze computer: vraag een beheerder "
              "om die te installeren (op Windows: de optie \"De agent als Windows-service\" van de installatie).",
              config_path),
      cause);
}

std::string ServiceUnreachablePage(const std::string& addr) {
  return "<!doctype html><html lang=\"nl\"><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"5\">"
         "<title>Quillbark</title><style>body{font-family:system-ui,sans-serif;background:#F4F5F7;color:#1f2933;"
         "margin:2rem}</style></head><body><h1>Quillbark-service niet bereikbaar</h1><p>De Quillbark-service "
         "antwoordt niet op " +
         addr +
         ". Zolang die niet draait, worden er op deze computer geen bonnen geprint. Deze pagina probeert het "
         "elke 5 seconden opnieuw.</p></body></html>";
}

namespace {

class ServiceBackend final : public Backend {
 public:
  explicit ServiceBackend(std::string addr) : addr_(std::move(addr)) {}

  // The reverse proxy: the request goes to the service as the panel's own,
  // so that its guard lets it through.
  [[nodiscard]] panel::Handler Handler() const override {
    return [addr = addr_](const panel::Request& in) {
      const auto gone = [&in, &addr] {
        panel::Answer a;
        a.status = 502;
        a.headers = ProxyAnswerHeaders({});
        // The window's page says so itself rather than staying blank.
        if (in.method == "GET" && in.target == "/") {
          a.Set("Content-Type", "text/html; charset=utf-8");
          a.body = ServiceUnreachablePage(addr);
        }
        return a;
      };
      // Only the service itself gets what the window sends.
      if (!panel::CheckListener(addr)) return gone();
      panel::Request out = ProxyRequest(in, addr);
      auto answer = panel::Exchange(in.ctx, addr, std::move(out), kProxyTimeout);
      if (!answer) return gone();
      answer->headers = ProxyAnswerHeaders(answer->headers);
      return *answer;
    };
  }

  [[nodiscard]] bool LoggedIn() const override {
    auto s = Status();
    return s && s->LoggedIn;
  }
  [[nodiscard]] std::string Mode() const override { return "service"; }
  [[nodiscard]] std::string PanelAddress() const override { return addr_; }

  [[nodiscard]] Result<qb::Status> Status() const override {
    auto body = get("/api/status");
    if (!body) return Fail(body.error());
    return DecodeStatus(*body);
  }

  [[nodiscard]] Result<std::vector<PrinterStateEntry>> PrinterStates() const override {
    auto body = get("/api/printer-states");
    if (!body) return Fail(body.error());
    return DecodePrinterStates(*body);
  }

 private:
  // The body of the service's answer to a GET of target.
  [[nodiscard]] Result<std::string> get(const char* target) const {
    if (auto trusted = panel::CheckListener(addr_); !trusted) return Fail(trusted.error());
    panel::Request req;
    req.method = "GET";
    req.target = target;
    auto answer = panel::Exchange(Context::Background(), addr_, std::move(req), kProbeTimeout);
    if (!answer) return Fail(answer.error());
    if (answer->status != 200) return Fail(Errorf("status %d", answer->status));
    return std::move(answer->body);
  }

  std::string addr_;
};

}  // namespace

std::shared_ptr<Backend> newEmbeddedBackend(std::shared_ptr<Runtime> rt, std::shared_ptr<WaitGroup> stopped) {
  return std::make_shared<EmbeddedBackend>(std::move(rt), std::move(stopped));
}

std::shared_ptr<Backend> newServiceBackend(const std::string& addr) { return std::make_shared<ServiceBackend>(addr); }

namespace {

// The service at addr when it answers there as the service; a program of
// another account that took the address is named in the log.
std::shared_ptr<Backend> findService(const std::string& addr) {
  if (auto trusted = panel::CheckListener(addr); !trusted) {
    Logf("%v", trusted.error());
    return nullptr;
  }
  auto service = newServiceBackend(addr);
  if (auto status = service->Status(); !status) {
    if (errors::As<panel::ForeignListenerAt>(status.error()) != nullptr) Logf("%v", status.error());
    return nullptr;
  }
  Logf("Quillbark-service gevonden op %s, venster gebruikt die", addr);
  return service;
}

}  // namespace

Result<std::shared_ptr<Backend>> NewBackend(const Context& root, const std::string& config_path) {
  // The data folder is taken before anything in it is read. Another agent
  // that holds it may be a service to show; a folder that this account may
  // not change is found out below, where its configuration is read.
  auto held = LockDataFolder(config_path);
  std::unique_ptr<os::FileLock> lock;
  if (held) {
    lock = std::move(*held);
  } else if (errors::As<FolderInUse>(held.error()) == nullptr && !errors::Is(held.error(), os::ErrPermission())) {
    return Fail(held.error());
  }
  std::string addr;
  {
    // Read, never written: the folder may be another agent's.
    auto store = PeekConfig(config_path);
    if (!store) {
      const std::string fallback = Config{}.UIAddress();
      if (errors::Is(store.error(), os::ErrPermission())) {
        // Another account's folder, or the service's: the installed service
        // serves this account too, also when it answers only later.
        if (!panel::AgentServiceInstalled()) return Fail(NoDataAccessError(config_path, store.error()));
        Logf("geen toegang tot %s; het venster gebruikt de Quillbark-service op %s", config_path, fallback);
        return newServiceBackend(fallback);
      }
      // The service's configuration is its own to read (it holds the
      // token): a service at the default address is still found.
      if (auto service = findService(fallback)) return service;
      return Fail(store.error());
    }
    addr = store->UIAddress();
  }
  if (addr != "off") {
    if (auto service = findService(addr)) return service;
    // With the service installed this program runs no agent of its own,
    // also while the service does not answer: two agents would share one
    // sign-in and one folder.
    if (panel::AgentServiceInstalled()) {
      Logf("Quillbark-service niet bereikbaar op %s; het venster wacht op de service", addr);
      return newServiceBackend(addr);
    }
  }
  if (!lock) {
    if (errors::Is(held.error(), os::ErrPermission())) return Fail(NoDataAccessError(config_path, held.error()));
    return Fail(held.error());
  }
  auto created = NewRuntime(config_path, std::move(lock));
  if (!created) return Fail(created.error());
  std::shared_ptr<Runtime> rt = std::move(*created);
  auto stopped = std::make_shared<WaitGroup>();
  stopped->Add();
  std::thread([rt, root, stopped] {
    rt->Run(root, true);
    stopped->Done();
  }).detach();
  return newEmbeddedBackend(rt, stopped);
}

}  // namespace qb::desktop
