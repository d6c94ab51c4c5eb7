// One HTTP exchange with the print server, behind a neutral interface:
// http_client_curl.cpp (libcurl) and http_client_winhttp_win.cpp (WinHTTP)
// implement it. Redirects are followed here, above the backends, so that both
// follow the same rules.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/format.h"
#include "base/text.h"

namespace qb::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The largest answer body that is read; whatever lies beyond is dropped.
inline constexpr std::size_t kMaxBodyBytes = 64 * 1024 * 1024;

struct Request {
  std::string method;
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  // Bounds the whole exchange, redirects and reading the answer included;
  // zero or less: only the context bounds it. Send hands a backend the time
  // that bounds the exchange in fact (a sooner deadline of the context's
  // own), for the text of a time-out.
  Duration timeout{0};
};

struct Response {
  int status = 0;
  Headers headers;
  std::string body;  // at most kMaxBodyBytes

  // The first header of that name (letter case ignored), or nullopt.
  [[nodiscard]] std::optional<std::string> Header(std::string_view name) const;
  // Makes room in body for the length that the headers announce (at most
  // kMaxBodyBytes), so that a large body is read into one piece of memory
  // rather than into ever larger copies of itself.
  void ReserveBody();
};

// The payload of every failure to get an answer: errors::As<TransportError>
// finds it through any wrapping. The error's text names the cause in Dutch,
// with the library's or the system's own text after it in brackets.
struct TransportError {
  enum class Kind {
    kBadRequest,  // the request could not be built (malformed address)
    kResolve,     // host name not resolved
    kConnect,     // no connection (refused, unreachable)
    kTls,         // TLS handshake or certificate check failed
    kTimeout,     // the time-out or the context's deadline passed
    kCanceled,    // the context was cancelled
    kRedirect,    // a redirect that is not followed
    kOther,       // any other failure of the exchange
  };
  // What the backend can tell beyond the kind; kNone where it cannot.
  enum class Detail {
    kNone,
    kRefused,      // the server's computer refused the connection
    kCertificate,  // the server's certificate was not accepted
    kDropped,      // the connection broke off during the exchange
    kBadAnswer,    // what came back was no HTTP answer
  };
  Kind kind = Kind::kOther;
  Detail detail = Detail::kNone;
};

// The Dutch phrase for the cause of a failed exchange, with the library's
// text after it in brackets: "verbinding geweigerd (Connection refused)". A
// time-out names bound when it is known (above zero). The texts of this
// layer's own (a refused redirect) come back as they are.
std::string FailureText(TransportError failure, std::string_view text, Duration bound = Duration::zero());

// Builds the error of a failed exchange: `POST "url": ` and FailureText.
// The address without its password (base/text.h).
using ::qb::RedactURL;

Error NewTransportError(TransportError failure, std::string_view method, std::string_view url, std::string_view text,
                        std::optional<Error> cause = std::nullopt);
inline Error NewTransportError(TransportError::Kind kind, std::string_view method, std::string_view url,
                               std::string_view text, std::optional<Error> cause = std::nullopt) {
  return NewTransportError(TransportError{.kind = kind}, method, url, text, std::move(cause));
}

// The error of an exchange that its ended context aborted: kTimeout for a
// passed deadline, kCanceled otherwise; the context's reason is the cause.
// bound is the request's time-out, for the text.
Error ContextEndedError(const Context& ctx, std::string_view method, std::string_view url,
                        Duration bound = Duration::zero());

// A backend: one request and its answer, no redirect followed. The exchange
// ends promptly when ctx ends; the error then carries kCanceled or kTimeout
// and has the context's reason as its cause. Once the status and headers have
// arrived, a failure while reading the body is not reported: the bytes read
// so far are the body.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual Result<Response> RoundTrip(const Context& ctx, const Request& req) = 0;
};

struct TransportOptions {
  // A PEM bundle of certificate authorities that takes the place of the
  // system's bundle. Tests only (a private test CA); honoured by the libcurl
  // backend.
  std::string extra_ca_file;
};

// The platform's backend.
std::shared_ptr<Transport> NewTransport(const TransportOptions& options = {});

// The redirects of one exchange that are followed at most.
inline constexpr int kMaxRedirects = 10;

// Sends req through transport and follows redirects the usual way (at most
// kMaxRedirects; 301/302/303 turn a POST into a GET without body, 307/308
// keep method and body), never from https to http, and never with the
// Authorization header to another host.
Result<Response> Send(Transport& transport, const Context& ctx, const Request& req);

// The address that ref names when it is found in a document at base
// (absolute, scheme-relative, absolute path, relative path or query), or an
// error when base is not an absolute http(s) address.
Result<std::string> ResolveReference(std::string_view base, std::string_view ref);

}  // namespace qb::http
