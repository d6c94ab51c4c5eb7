/*
 * Sends one HTTP exchange over any backend and follows its redirects, and holds the address
 * handling and error texts the backends share. Send runs each hop through Transport::RoundTrip,
 * resolves the Location against the current address and rewrites the request before the next hop.
 * Failures become a TransportError with a Dutch phrase, chosen from a table by kind, detail and
 * library text. Addresses are split into parts, changed there and joined again, so every
 * comparison of scheme or host works on parsed values.
 */
#include "core/api/http_transport.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>

#include "base/text.h"

namespace qb::http {
namespace {

struct URLParts {
  std::string scheme;     // lower case
  std::string authority;  // host[:port], as written
  std::string path;       // starts with "/" or is empty
  std::string query;      // with its "?", or empty
};

// Accepts only absolute http and https addresses with a non-empty authority; anything else gives
// nullopt, which callers treat as an unusable address.
std::optional<URLParts> splitURL(std::string_view url) {
  auto colon = url.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  URLParts p;
  p.scheme = AsciiLower(url.substr(0, colon));
  if (p.scheme != "http" && p.scheme != "https") return std::nullopt;
  std::string_view rest = url.substr(colon + 3);
  // The fragment goes first, so that a "/" or "?" inside it cannot be taken for the start of the
  // path or query. Without a "#", find gives npos and substr keeps everything.
  rest = rest.substr(0, rest.find('#'));
  auto end = rest.find_first_of("/?");
  p.authority = std::string(rest.substr(0, end));
  if (p.authority.empty()) return std::nullopt;
  if (end == std::string_view::npos) return p;
  rest = rest.substr(end);
  auto q = rest.find('?');
  p.path = std::string(rest.substr(0, q));
  if (q != std::string_view::npos) p.query = std::string(rest.substr(q));
  return p;
}

std::string joinURL(const URLParts& p) { return p.scheme + "://" + p.authority + p.path + p.query; }

// Removes "." and ".." segments.
std::string removeDotSegments(std::string_view path) {
  std::vector<std::string_view> out;
  // Expects a path that starts with "/" and begins just behind it. "/a/b/../c" collects a and b,
  // drops b at "..", adds c and gives "/a/c".
  std::size_t pos = 1;
  while (pos <= path.size()) {
    auto slash = path.find('/', pos);
    std::string_view seg = path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    bool last = slash == std::string_view::npos;
    if (seg == "..") {
      // A ".." above the root is dropped, so the path never climbs out of it.
      if (!out.empty()) out.pop_back();
      // A final ".." or "." names a directory; the empty segment keeps its closing slash, as in
      // "/a/b/.." to "/a/".
      if (last) out.emplace_back();
    } else if (seg == ".") {
      if (last) out.emplace_back();
    } else {
      out.push_back(seg);
    }
    if (last) break;
    pos = slash + 1;
  }
  std::string result;
  for (auto seg : out) {
    result += '/';
    result += seg;
  }
  return result.empty() ? "/" : result;
}

// Host and port, the port filled in from the scheme when it is left out.
std::string hostKey(const URLParts& p) {
  std::string authority = AsciiLower(p.authority);
  // User information before the "@" is no part of the host and must not make two equal hosts
  // differ.
  auto at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  auto bracket = authority.rfind(']');
  auto colon = authority.rfind(':');
  // A colon before the closing bracket belongs to an IPv6 address, not to a port: "[::1]" over
  // https becomes "[::1]:443", while "[::1]:8080" stays as it is.
  if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) {
    authority += p.scheme == "https" ? ":443" : ":80";
  }
  return authority;
}

bool sameName(std::string_view a, std::string_view b) { return AsciiLower(a) == AsciiLower(b); }

}  // namespace

// Only a hint that saves reallocations: a missing, malformed or overflowing Content-Length
// reserves nothing. The headers must be in place before the call.
void Response::ReserveBody() {
  const auto length = Header("Content-Length");
  if (!length) return;
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
  if (ec != std::errc() || end != length->data() + length->size()) return;
  // The cap keeps a server's claimed length from allocating more than a body may hold.
  body.reserve(std::min(n, kMaxBodyBytes));
}

// Names match without regard to letter case; of repeated headers the first one wins.
std::optional<std::string> Response::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (sameName(key, name)) return value;
  }
  return std::nullopt;
}

namespace {

using Kind = TransportError::Kind;
using Detail = TransportError::Detail;

// One cause and its words: the first row whose kind, detail (when the row
// names one) and text (one of its needles, letter case ignored, when it has
// any) fit the failure gives the phrase.
struct Phrase {
  Kind kind;
  std::optional<Detail> detail;
  std::array<std::string_view, 4> needles;
  std::string_view words;
};

// Order matters, since the first fitting row wins: within a kind, rows with a detail or needles
// stand before the plain one that catches the rest. Timeouts are worded in FailureText and never
// reach this table.
constexpr Phrase kPhrases[] = {
    {Kind::kConnect, Detail::kRefused, {}, "verbinding geweigerd"},
    {Kind::kConnect, std::nullopt, {"connection refused"}, "verbinding geweigerd"},
    {Kind::kConnect, std::nullopt, {}, "geen verbinding mogelijk"},
    {Kind::kResolve, std::nullopt, {}, "server niet gevonden"},
    {Kind::kTls, Detail::kCertificate, {}, "certificaat van de server niet vertrouwd"},
    // What TLS libraries say when the answer to their greeting is no TLS
    // (OpenSSL, GnuTLS).
    {Kind::kTls,
     std::nullopt,
     {"wrong version number", "packet length too long", "record layer failure", "unexpected TLS packet"},
     "de server spreekt geen https"},
    {Kind::kTls, std::nullopt, {}, "beveiligde verbinding mislukt"},
    {Kind::kBadRequest, std::nullopt, {}, "ongeldig adres"},
    {Kind::kCanceled, std::nullopt, {}, "afgebroken"},
    {Kind::kOther, Detail::kDropped, {}, "verbinding verbroken"},
    {Kind::kOther, Detail::kBadAnswer, {}, "onbruikbaar antwoord van de server"},
    {Kind::kOther, std::nullopt, {}, "netwerkfout"},
};

bool fits(const Phrase& p, TransportError failure, std::string_view lower_text) {
  if (p.kind != failure.kind || (p.detail && *p.detail != failure.detail)) return false;
  if (p.needles[0].empty()) return true;
  return std::ranges::any_of(p.needles, [lower_text](std::string_view n) {
    // Unused places in the array are empty strings, which find would match in any text, so they
    // are skipped.
    return !n.empty() && lower_text.find(AsciiLower(n)) != std::string_view::npos;
  });
}

// "30 s", or "50 ms" below a second.
std::string boundText(Duration d) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  // Rounded up, so that a positive bound under a millisecond does not read as "0 ms".
  if (d < seconds(1)) return Sprintf("%d ms", std::chrono::ceil<milliseconds>(d).count());
  // Rounded to the nearest second, because the time left until a deadline is usually a little
  // short of the round number: 29.998 s reads as "30 s".
  return Sprintf("%d s", std::chrono::round<seconds>(d).count());
}

Error build(TransportError failure, std::string_view method, std::string_view url, std::string_view text,
            Duration bound, std::optional<Error> cause) {
  std::string message = Sprintf("%s %q: %s", method, RedactURL(url), FailureText(failure, text, bound));
  return Error::Typed(failure, std::move(message), std::move(cause));
}

}  // namespace

std::string FailureText(TransportError failure, std::string_view text, Duration bound) {
  std::string words;
  if (failure.kind == Kind::kTimeout) {
    words = bound > Duration::zero() ? "geen antwoord binnen " + boundText(bound) : "geen antwoord op tijd";
  } else {
    const std::string lower = AsciiLower(text);
    const auto row = std::ranges::find_if(kPhrases, [&](const Phrase& p) { return fits(p, failure, lower); });
    // A kind without a row, such as kRedirect, has its full explanation in the text already.
    if (row == std::end(kPhrases)) return std::string(text);
    words = row->words;
  }
  if (text.empty()) return words;
  return words + " (" + std::string(text) + ")";
}

Error NewTransportError(TransportError failure, std::string_view method, std::string_view url, std::string_view text,
                        std::optional<Error> cause) {
  return build(failure, method, url, text, Duration::zero(), std::move(cause));
}

Error ContextEndedError(const Context& ctx, std::string_view method, std::string_view url, Duration bound) {
  // The context's reason serves three times: it decides between timeout and cancellation, gives
  // the text in brackets and stays attached as the cause.
  Error reason = ctx.Err().value_or(ErrCanceled());
  auto kind = errors::Is(reason, ErrDeadlineExceeded()) ? Kind::kTimeout : Kind::kCanceled;
  return build(TransportError{.kind = kind}, method, url, reason.Message(), bound, reason);
}

Result<std::string> ResolveReference(std::string_view base, std::string_view ref) {
  auto b = splitURL(base);
  if (!b) return Fail(Errorf("ongeldig adres %q", base));
  ref = TrimSpace(ref);
  ref = ref.substr(0, ref.find('#'));
  auto scheme_end = ref.find("://");
  if (scheme_end != std::string_view::npos && ref.find_first_of("/?") > scheme_end) {
    auto abs = splitURL(ref);
    if (!abs) return Fail(Errorf("ongeldig adres %q", ref));
    abs->path = abs->path.empty() ? "" : removeDotSegments(abs->path);
    return joinURL(*abs);
  }
  URLParts out = *b;
  // "//host/path" takes only the scheme from the base.
  if (ref.starts_with("//")) {
    auto abs = splitURL(b->scheme + ":" + std::string(ref));
    if (!abs) return Fail(Errorf("ongeldig adres %q", ref));
    abs->path = abs->path.empty() ? "" : removeDotSegments(abs->path);
    return joinURL(*abs);
  }
  auto q = ref.find('?');
  std::string_view ref_path = ref.substr(0, q);
  std::string ref_query = q == std::string_view::npos ? "" : std::string(ref.substr(q));
  // An empty path keeps the base's path. The base's query stays too, unless the reference brings
  // its own, even a bare "?".
  if (ref_path.empty()) {
    if (q != std::string_view::npos) out.query = ref_query;
    return joinURL(out);
  }
  if (ref_path.starts_with("/")) {
    out.path = removeDotSegments(ref_path);
  } else {
    // The base's path up to and including its last slash: with base path "/a/b", the reference "c"
    // gives "/a/c". A base without a path counts as "/".
    std::string dir = b->path.substr(0, b->path.rfind('/') == std::string::npos ? 0 : b->path.rfind('/') + 1);
    if (dir.empty()) dir = "/";
    out.path = removeDotSegments(dir + std::string(ref_path));
  }
  out.query = ref_query;
  return joinURL(out);
}

Result<Response> Send(Transport& transport, const Context& parent, const Request& req) {
  Context ctx = parent;
  CancelFunc release;
  // One time-out covers the whole chain of redirects, not each hop.
  if (req.timeout > Duration::zero()) std::tie(ctx, release) = WithTimeout(parent, req.timeout);
  // Releases the time-out's context on every way out of the function; without a time-out, release
  // stays empty and nothing is called.
  struct Releaser {
    CancelFunc& fn;
    ~Releaser() {
      if (fn) fn();
    }
  } releaser{release};

  Request hop = req;
  // The time that bounds the exchange in fact: a deadline of the caller's
  // that comes sooner than the time-out takes its place.
  if (const auto deadline = parent.Deadline()) {
    const auto left = std::chrono::duration_cast<Duration>(*deadline - Context::Clock::now());
    // With a time-out of 30 s and 5 s left until the caller's deadline, the error speaks of 5 s. A
    // deadline already past gives zero, for which the text names no bound.
    if (req.timeout <= Duration::zero() || left < req.timeout) hop.timeout = std::max(left, Duration::zero());
  }
  const auto first = splitURL(req.url);
  for (int redirects = 0;; ++redirects) {
    auto resp = transport.RoundTrip(ctx, hop);
    if (!resp) return resp;
    const int s = resp->status;
    const bool redirect = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
    auto location = resp->Header("Location");
    // A redirect status without a usable Location is handed to the caller as an ordinary answer.
    if (!redirect || !location || location->empty()) return resp;
    // Checked before following, so at most kMaxRedirects + 1 requests go out.
    if (redirects == kMaxRedirects) {
      return Fail(NewTransportError(TransportError::Kind::kRedirect, hop.method, hop.url,
                                    Sprintf("gestopt na %d doorverwijzingen", kMaxRedirects)));
    }
    auto next = ResolveReference(hop.url, *location);
    if (!next) {
      return Fail(NewTransportError(TransportError::Kind::kRedirect, hop.method, hop.url, next.error().Message()));
    }
    auto from = splitURL(hop.url);
    auto to = splitURL(*next);
    if (!from || !to) {
      return Fail(NewTransportError(TransportError::Kind::kRedirect, hop.method, hop.url,
                                    Sprintf("doorverwijzing naar ongeldig adres %q", RedactURL(*next))));
    }
    // Going down from https would send the request on in clear text, so the chain ends here; http
    // to https is allowed.
    if (from->scheme == "https" && to->scheme == "http") {
      return Fail(NewTransportError(TransportError::Kind::kRedirect, hop.method, hop.url,
                                    Sprintf("doorverwijzing van https naar http geweigerd (%s)", RedactURL(*next))));
    }
    // These statuses turn a request such as POST into a GET without body or Content-Type; 307 and
    // 308 repeat method and body unchanged.
    if ((s == 301 || s == 302 || s == 303) && hop.method != "GET" && hop.method != "HEAD") {
      hop.method = "GET";
      hop.body.reset();
      std::erase_if(hop.headers, [](const auto& h) { return sameName(h.first, "Content-Type"); });
    }
    // Compared with the first address, port included, not with the previous hop. Once removed, the
    // header stays away for the rest of the chain, even if a later redirect leads back to the
    // first host.
    if (!first || hostKey(*first) != hostKey(*to)) {
      std::erase_if(hop.headers, [](const auto& h) { return sameName(h.first, "Authorization"); });
    }
    hop.url = *next;
  }
}

}  // namespace qb::http
