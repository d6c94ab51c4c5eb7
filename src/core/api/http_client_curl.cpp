// The HTTP backend on libcurl: an easy handle per exchange, driven by a multi
// handle so that the end of the context wakes the wait at once. A transport
// keeps the handles of its finished exchanges for the next ones: the multi
// handle keeps the connection open, so a client's polls, one after the
// other, share one connection and one TLS handshake.
#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/text.h"
#include "core/api/http_transport.h"

namespace qb::http {
namespace {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// The multi handle, shared with the context's callback that wakes it.
struct Multi {
  std::mutex mu;
  CURLM* handle = nullptr;
  ~Multi() {
    if (handle != nullptr) curl_multi_cleanup(handle);
  }
  void Wake() {
    std::lock_guard lock(mu);
    if (handle != nullptr) curl_multi_wakeup(handle);
  }
};

// The handles of one exchange; the multi handle holds the open connections.
struct Handles {
  std::shared_ptr<Multi> multi = std::make_shared<Multi>();
  EasyHandle easy;
};

struct Sink {
  Response resp;
  bool cut = false;      // the body reached the cap
  bool interim = false;  // the last status line was a 1xx one
  bool head = false;     // the final answer's status line and headers have arrived
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t len = size * n;
  if (sink->resp.body.empty()) sink->resp.ReserveBody();
  size_t room = kMaxBodyBytes - sink->resp.body.size();
  if (len > room) {
    sink->resp.body.append(data, room);
    sink->cut = true;
    return 0;  // stops the transfer
  }
  sink->resp.body.append(data, len);
  return len;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t len = size * n;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    sink->resp.headers.clear();  // a new answer (after 100 Continue)
    const std::size_t space = line.find(' ');
    sink->interim = space != std::string_view::npos && space + 1 < line.size() && line[space + 1] == '1';
    sink->head = false;
    return len;
  }
  if (line == "\r\n" || line == "\n") {
    sink->head = !sink->interim;
    return len;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    sink->resp.headers.emplace_back(std::string(TrimSpace(line.substr(0, colon))),
                                    std::string(TrimSpace(line.substr(colon + 1))));
  }
  return len;
}

// A libcurl call that refused, named for the error text.
struct CurlFailure {
  const char* call;
  CURLcode code;
};

// Sets one option and returns from the enclosing function when libcurl
// refuses it (an option this libcurl was built without, or no memory).
#define QB_TRY_SETOPT(handle, option, value)                              \
  do {                                                                    \
    const CURLcode qb_code = curl_easy_setopt((handle), option, (value)); \
    if (qb_code != CURLE_OK) return CurlFailure{#option, qb_code};        \
  } while (false)

TransportError::Kind kindOf(CURLcode code) {
  using K = TransportError::Kind;
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return K::kBadRequest;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return K::kResolve;
    case CURLE_COULDNT_CONNECT:
      return K::kConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return K::kTimeout;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return K::kTls;
    default:
      return K::kOther;
  }
}

// What libcurl tells beyond the kind; os_error is the system's error of the
// connection (CURLINFO_OS_ERRNO).
TransportError::Detail detailOf(CURLcode code, long os_error) {
  using D = TransportError::Detail;
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      return os_error == ECONNREFUSED ? D::kRefused : D::kNone;
    case CURLE_PEER_FAILED_VERIFICATION:
      return D::kCertificate;
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return D::kDropped;
    case CURLE_WEIRD_SERVER_REPLY:
      return D::kBadAnswer;
    default:
      return D::kNone;
  }
}

class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(TransportOptions options) : options_(std::move(options)) {
    static std::once_flag once;
    std::call_once(once, [] { globalInit() = curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  Result<Response> RoundTrip(const Context& ctx, const Request& req) override {
    if (ctx.Done()) return Fail(ContextEndedError(ctx, req.method, req.url, req.timeout));
    if (globalInit() != CURLE_OK) {
      return Fail(NewTransportError(TransportError::Kind::kOther, req.method, req.url,
                                    Sprintf("curl_global_init: %s", curl_easy_strerror(globalInit()))));
    }
    std::unique_ptr<Handles> handles = take();
    if (!handles->easy || handles->multi->handle == nullptr) {
      return Fail(NewTransportError(TransportError::Kind::kOther, req.method, req.url,
                                    curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
    }
    const std::shared_ptr<Multi>& multi = handles->multi;
    CURL* h = handles->easy.get();
    curl_easy_reset(h);
    Sink sink;
    char detail[CURL_ERROR_SIZE] = {};
    Slist headers;
    for (const auto& [name, value] : req.headers) {
      std::string line = name;
      line.append(": ").append(value);
      headers.reset(curl_slist_append(headers.release(), line.c_str()));
    }
    // No "Expect: 100-continue" round trip before a body, and no form
    // content type of curl's own for a POST.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));
    const bool typed =
        std::ranges::any_of(req.headers, [](const auto& field) { return AsciiLower(field.first) == "content-type"; });
    if (!typed) headers.reset(curl_slist_append(headers.release(), "Content-Type:"));

    if (std::optional<CurlFailure> failed = configure(h, req, sink, detail, headers.get())) {
      return Fail(NewTransportError(TransportError::Kind::kOther, req.method, req.url,
                                    Sprintf("%s: %s", failed->call, curl_easy_strerror(failed->code))));
    }
    if (const CURLMcode mc = curl_multi_add_handle(multi->handle, h); mc != CURLM_OK) {
      return Fail(NewTransportError(TransportError::Kind::kOther, req.method, req.url,
                                    Sprintf("curl_multi_add_handle: %s", curl_multi_strerror(mc))));
    }
    auto wake = ctx.OnDone([multi] { multi->Wake(); });
    CURLcode result = CURLE_OK;
    bool finished = false;
    while (!finished && !ctx.Done()) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi->handle, &running);
      if (mc != CURLM_OK) {
        // The multi handle broke: the exchange ends as a failed one.
        result = CURLE_RECV_ERROR;
        finished = true;
        break;
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi->handle, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          result = msg->data.result;
          finished = true;
        }
      }
      if (finished) break;
      if (curl_multi_poll(multi->handle, nullptr, 0, 1000, nullptr) != CURLM_OK) {
        result = CURLE_RECV_ERROR;
        finished = true;
        break;
      }
    }
    wake = Context::Registration();
    curl_multi_remove_handle(multi->handle, h);

    long status = 0;
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
    sink.resp.status = static_cast<int>(status);
    // Once the status and the headers have arrived, a broken or cut body is
    // what was read. An answer that ends within its head is no answer.
    const bool answered = status > 0 && sink.head;
    // Only a whole exchange leaves a connection worth keeping; the easy
    // handle forgets this exchange's buffers before it waits for the next.
    if (finished && result == CURLE_OK) {
      curl_easy_reset(h);
      giveBack(std::move(handles));
    }
    if (answered && (finished || sink.cut)) return std::move(sink.resp);
    if (!finished) {
      if (answered) return std::move(sink.resp);
      return Fail(ContextEndedError(ctx, req.method, req.url, req.timeout));
    }
    // The error buffer says more than the code's own text.
    const std::string text = detail[0] != '\0' ? detail : curl_easy_strerror(result);
    long os_error = 0;
    if (curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_error) != CURLE_OK) os_error = 0;
    return Fail(NewTransportError(TransportError{.kind = kindOf(result), .detail = detailOf(result, os_error)},
                                  req.method, req.url, text));
  }

 private:
  // The handles of a finished exchange, or new ones.
  std::unique_ptr<Handles> take() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        auto h = std::move(idle_.back());
        idle_.pop_back();
        return h;
      }
    }
    auto h = std::make_unique<Handles>();
    h->multi->handle = curl_multi_init();
    h->easy.reset(curl_easy_init());
    return h;
  }
  // Kept for the next exchange; beyond a few (reports at the same time as
  // a poll) they are closed.
  void giveBack(std::unique_ptr<Handles> h) {
    std::lock_guard lock(mu_);
    if (idle_.size() < kIdleKept) idle_.push_back(std::move(h));
  }

  // Every option of one exchange; the first that libcurl refuses ends it.
  std::optional<CurlFailure> configure(CURL* h, const Request& req, Sink& sink, char* detail, curl_slist* headers) {
    QB_TRY_SETOPT(h, CURLOPT_URL, req.url.c_str());
    QB_TRY_SETOPT(h, CURLOPT_PROTOCOLS_STR, "http,https");
    QB_TRY_SETOPT(h, CURLOPT_NOSIGNAL, 1L);
    // A cancelled exchange does not wait for a name lookup still running.
    QB_TRY_SETOPT(h, CURLOPT_QUICK_EXIT, 1L);
    QB_TRY_SETOPT(h, CURLOPT_FOLLOWLOCATION, 0L);
    QB_TRY_SETOPT(h, CURLOPT_ERRORBUFFER, detail);
    QB_TRY_SETOPT(h, CURLOPT_HTTPHEADER, headers);
    QB_TRY_SETOPT(h, CURLOPT_WRITEFUNCTION, onBody);
    QB_TRY_SETOPT(h, CURLOPT_WRITEDATA, &sink);
    QB_TRY_SETOPT(h, CURLOPT_HEADERFUNCTION, onHeader);
    QB_TRY_SETOPT(h, CURLOPT_HEADERDATA, &sink);
    if (!options_.extra_ca_file.empty()) QB_TRY_SETOPT(h, CURLOPT_CAINFO, options_.extra_ca_file.c_str());
    if (req.method == "GET") {
      QB_TRY_SETOPT(h, CURLOPT_HTTPGET, 1L);
    } else if (req.method == "HEAD") {
      QB_TRY_SETOPT(h, CURLOPT_NOBODY, 1L);
    } else {
      // Also without a body, so that "Content-Length: 0" is sent.
      QB_TRY_SETOPT(h, CURLOPT_POST, 1L);
      const std::string& body = req.body ? *req.body : empty_;
      QB_TRY_SETOPT(h, CURLOPT_POSTFIELDS, body.data());
      QB_TRY_SETOPT(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      if (req.method != "POST") QB_TRY_SETOPT(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
    return std::nullopt;
  }

  static CURLcode& globalInit() {
    static CURLcode code = CURLE_OK;
    return code;
  }

  static constexpr std::size_t kIdleKept = 4;
  TransportOptions options_;
  const std::string empty_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Handles>> idle_;
};

}  // namespace

std::shared_ptr<Transport> NewTransport(const TransportOptions& options) {
  return std::make_shared<CurlTransport>(options);
}

}  // namespace qb::http
