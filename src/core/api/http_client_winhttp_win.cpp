// The HTTP backend on WinHTTP, in asynchronous mode: each step of an exchange
// is started and then awaited together with the context, so that the end of
// the context closes the request handle at once and the exchange returns
// without waiting for WinHTTP. The state that WinHTTP's callbacks touch lives
// until the request handle reports that it is closing.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/win_util.h"
#include "core/api/http_transport.h"
#include "core/api/winhttp_failure.h"

namespace qb::http {
namespace {

void* winhttpModule() { return GetModuleHandleW(L"winhttp.dll"); }

// The numbers of the neutral table are the system's.
static_assert(winhttp::kTimeout == ERROR_WINHTTP_TIMEOUT);
static_assert(winhttp::kInvalidURL == ERROR_WINHTTP_INVALID_URL);
static_assert(winhttp::kUnrecognizedScheme == ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
static_assert(winhttp::kNameNotResolved == ERROR_WINHTTP_NAME_NOT_RESOLVED);
static_assert(winhttp::kCannotConnect == ERROR_WINHTTP_CANNOT_CONNECT);
static_assert(winhttp::kConnectionError == ERROR_WINHTTP_CONNECTION_ERROR);
static_assert(winhttp::kSecureCertDateInvalid == ERROR_WINHTTP_SECURE_CERT_DATE_INVALID);
static_assert(winhttp::kSecureCertCNInvalid == ERROR_WINHTTP_SECURE_CERT_CN_INVALID);
static_assert(winhttp::kSecureInvalidCA == ERROR_WINHTTP_SECURE_INVALID_CA);
static_assert(winhttp::kSecureCertRevFailed == ERROR_WINHTTP_SECURE_CERT_REV_FAILED);
static_assert(winhttp::kInvalidServerResponse == ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
static_assert(winhttp::kSecureChannelError == ERROR_WINHTTP_SECURE_CHANNEL_ERROR);
static_assert(winhttp::kSecureInvalidCert == ERROR_WINHTTP_SECURE_INVALID_CERT);
static_assert(winhttp::kSecureCertRevoked == ERROR_WINHTTP_SECURE_CERT_REVOKED);
static_assert(winhttp::kSecureFailure == ERROR_WINHTTP_SECURE_FAILURE);
static_assert(winhttp::kSecureCertWrongUsage == ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE);
static_assert(winhttp::kSecureFailureProxy == ERROR_WINHTTP_SECURE_FAILURE_PROXY);
static_assert(winhttp::kHeaderSizeOverflow == ERROR_WINHTTP_HEADER_SIZE_OVERFLOW);
static_assert(winhttp::kFlagCertRevFailed == WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED);
static_assert(winhttp::kFlagInvalidCert == WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT);
static_assert(winhttp::kFlagCertRevoked == WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED);
static_assert(winhttp::kFlagInvalidCA == WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA);
static_assert(winhttp::kFlagCertCNInvalid == WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID);
static_assert(winhttp::kFlagCertDateInvalid == WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID);
static_assert(winhttp::kFlagCertWrongUsage == WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE);
static_assert(winhttp::kFlagSecurityChannelError == WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR);

// The system's text (in the system's language) with the code.
std::string messageOf(DWORD code) { return winhttp::Text(win::SystemMessage(code, winhttpModule()), code); }

using ScopedHINTERNET = win::Owned<HINTERNET, &WinHttpCloseHandle>;

struct Session {
  ScopedHINTERNET handle;
};

// One exchange's state, shared by the caller and WinHTTP's callbacks.
struct Exchange {
  std::mutex mu;
  std::condition_variable cv;
  bool completed = false;  // the step started last has completed
  bool ended = false;      // the context ended
  DWORD error = 0;
  DWORD bytes = 0;
  // The flags of a failed secure connection, which WinHTTP reports before
  // the error of the step; they tell a certificate fault from others.
  DWORD secure_flags = 0;
  std::vector<char> buffer = std::vector<char>(64 * 1024);
  // The request body: WinHTTP may still read it after an aborted exchange
  // has returned, until the request handle reports that it is closing.
  std::string body;
  std::shared_ptr<Session> session;  // open until every request has closed

  void Begin() {
    std::lock_guard lock(mu);
    completed = false;
    error = 0;
    bytes = 0;
  }
  void Complete(DWORD err, DWORD n) {
    {
      std::lock_guard lock(mu);
      completed = true;
      error = err;
      bytes = n;
    }
    cv.notify_all();
  }
  void SecureFailure(DWORD flags) {
    std::lock_guard lock(mu);
    secure_flags |= flags;
  }
  DWORD SecureFlags() {
    std::lock_guard lock(mu);
    return secure_flags;
  }
  void End() {
    {
      std::lock_guard lock(mu);
      ended = true;
    }
    cv.notify_all();
  }
  // Waits for the step; false when the context ended first.
  bool Wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [this] { return completed || ended; });
    return completed && !ended;
  }
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* holder = reinterpret_cast<std::shared_ptr<Exchange>*>(context);
  if (holder == nullptr) return;
  Exchange& ex = **holder;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      ex.Complete(0, 0);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      ex.Complete(0, length);
      break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info != nullptr && length >= sizeof(DWORD)) ex.SecureFailure(*static_cast<DWORD*>(info));
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      ex.Complete(static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError, 0);
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      delete holder;
      break;
    default:
      break;
  }
}

// A host name that WinHTTP would take apart wrongly is no address.
bool plausibleHost(std::wstring_view host) {
  return !host.empty() && std::ranges::none_of(host, [](wchar_t c) { return c <= L' ' || c == L'\\'; });
}

Headers parseHeaders(std::string_view raw) {
  Headers out;
  std::size_t pos = raw.find("\r\n");  // skips the status line
  while (pos != std::string_view::npos && pos + 2 < raw.size()) {
    std::size_t start = pos + 2;
    pos = raw.find("\r\n", start);
    std::string_view line = raw.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    out.emplace_back(std::string(TrimSpace(line.substr(0, colon))), std::string(TrimSpace(line.substr(colon + 1))));
  }
  return out;
}

class WinHttpTransport final : public Transport {
 public:
  WinHttpTransport() : session_(std::make_shared<Session>()) {
    // The system's proxy settings; older systems lack the automatic kind.
    HINTERNET h = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (h == nullptr) {
      h = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                      WINHTTP_FLAG_ASYNC);
    }
    if (h == nullptr) {
      open_error_ = GetLastError();
      return;
    }
    session_->handle.reset(h);
    // The context bounds every exchange; WinHTTP's own step time-outs (30 s
    // for an answer) would cut a long poll short.
    WinHttpSetTimeouts(h, 0, 0, 0, 0);
    WinHttpSetStatusCallback(
        h, onStatus,
        WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
        0);
  }

  Result<Response> RoundTrip(const Context& ctx, const Request& req) override {
    std::shared_ptr<Exchange> ex;
    auto fail = [&req, &ex](DWORD code) {
      const DWORD flags = ex ? ex->SecureFlags() : 0;
      return Fail(NewTransportError(winhttp::Failure(code, flags), req.method, req.url, messageOf(code)));
    };
    if (ctx.Done()) return Fail(ContextEndedError(ctx, req.method, req.url, req.timeout));
    if (!session_->handle) return fail(open_error_);

    std::wstring url = win::Widen(req.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return fail(GetLastError());
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    if (!plausibleHost(host)) return fail(ERROR_WINHTTP_INVALID_URL);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo != nullptr) path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";
    const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

    ScopedHINTERNET connect(WinHttpConnect(session_->handle.get(), host.c_str(), parts.nPort, 0));
    if (connect.get() == nullptr) return fail(GetLastError());
    ScopedHINTERNET request(WinHttpOpenRequest(connect.get(), win::Widen(req.method).c_str(), path.c_str(), nullptr,
                                               WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                               secure ? WINHTTP_FLAG_SECURE : 0));
    if (request.get() == nullptr) return fail(GetLastError());

    ex = std::make_shared<Exchange>();
    ex->session = session_;
    auto* holder = new std::shared_ptr<Exchange>(ex);
    DWORD_PTR context_value = reinterpret_cast<DWORD_PTR>(holder);
    if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context_value, sizeof context_value)) {
      DWORD code = GetLastError();
      request.reset();
      delete holder;
      return fail(code);
    }
    // From here on the holder belongs to the request handle.
    DWORD feature = WINHTTP_DISABLE_REDIRECTS;  // followed above this backend
    WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof feature);

    std::wstring header_text;
    for (const auto& [name, value] : req.headers) header_text += win::Widen(name + ": " + value + "\r\n");
    if (!header_text.empty() &&
        !WinHttpAddRequestHeaders(request.get(), header_text.c_str(), static_cast<DWORD>(header_text.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
      return fail(GetLastError());
    }

    auto wake = ctx.OnDone([ex] { ex->End(); });
    auto aborted = [&]() -> Result<Response> {
      wake = Context::Registration();
      request.reset();
      return Fail(ContextEndedError(ctx, req.method, req.url, req.timeout));
    };

    if (req.body) ex->body = *req.body;
    const auto body_size = static_cast<DWORD>(ex->body.size());
    ex->Begin();
    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            body_size > 0 ? ex->body.data() : WINHTTP_NO_REQUEST_DATA, body_size, body_size,
                            context_value)) {
      return fail(GetLastError());
    }
    if (!ex->Wait()) return aborted();
    if (ex->error != 0) return fail(ex->error);

    ex->Begin();
    if (!WinHttpReceiveResponse(request.get(), nullptr)) return fail(GetLastError());
    if (!ex->Wait()) return aborted();
    if (ex->error != 0) return fail(ex->error);

    Response resp;
    DWORD status = 0;
    DWORD size = sizeof status;
    // An answer without a readable status is a failure, never status 0.
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      return fail(GetLastError());
    }
    if (status < 100 || status > 999) return fail(ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
    resp.status = static_cast<int>(status);
    DWORD raw_size = 0;
    WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &raw_size,
                        WINHTTP_NO_HEADER_INDEX);
    if (raw_size > 0) {
      std::wstring raw(raw_size / sizeof(wchar_t), L'\0');
      if (WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(),
                              &raw_size, WINHTTP_NO_HEADER_INDEX)) {
        raw.resize(raw_size / sizeof(wchar_t));
        resp.headers = parseHeaders(win::Narrow(raw));
      }
    }

    // The body: a failure after the answer has begun leaves what was read.
    resp.ReserveBody();
    while (resp.body.size() < kMaxBodyBytes) {
      ex->Begin();
      if (!WinHttpReadData(request.get(), ex->buffer.data(), static_cast<DWORD>(ex->buffer.size()), nullptr)) break;
      if (!ex->Wait()) {
        wake = Context::Registration();
        request.reset();
        return resp;
      }
      if (ex->error != 0 || ex->bytes == 0) break;
      std::size_t take = std::min<std::size_t>(ex->bytes, kMaxBodyBytes - resp.body.size());
      resp.body.append(ex->buffer.data(), take);
    }
    return resp;
  }

 private:
  std::shared_ptr<Session> session_;
  DWORD open_error_ = 0;
};

}  // namespace

std::shared_ptr<Transport> NewTransport(const TransportOptions&) { return std::make_shared<WinHttpTransport>(); }

}  // namespace qb::http
