/*
 * Guards a route table on a loopback port with a per-launch secret. The server starts first and
 * reports its port; from that port the guard is built, and it then stands before the routes for
 * each request. The browser's first request trades the secret in its address for a cookie, and
 * later requests are checked against that cookie. Refusals are answered with 403 before the routes
 * see the request.
 */
#include "desktop/private_origin.h"

#include <atomic>
#include <memory>

#include "base/os.h"
#include "base/text.h"
#include "core/panel/server.h"

namespace qb::desktop {
namespace {

constexpr const char* kCookie = "quillbark_session";
constexpr const char* kLaunch = "/?launch=";

// Compares without stopping at the first difference.
bool sameSecret(std::string_view a, std::string_view b) {
  // Only the length can end the comparison early; differences in content are gathered in diff.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The value of the named cookie in a Cookie header, or empty.
std::string cookieValue(const std::string& header, std::string_view name) {
  // In "a=1; quillbark_session=ab" the first pair ends at 3, the search resumes at 4, trimming
  // drops the space, and "ab" is returned. The first match wins.
  std::size_t at = 0;
  while (at < header.size()) {
    std::size_t end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    std::string_view pair = TrimSpace(std::string_view(header).substr(at, end - at));
    at = end + 1;
    const auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
  }
  return {};
}

}  // namespace

PrivateOrigin::PrivateOrigin(panel::Handler routes, std::string secret)
    : routes_(std::move(routes)), secret_(std::move(secret)) {}

std::string PrivateOrigin::FirstAddress(int port) const {
  return "http://127.0.0.1:" + std::to_string(port) + kLaunch + secret_;
}

panel::Handler PrivateOrigin::Handler(int port) const {
  const std::string host = "127.0.0.1:" + std::to_string(port);
  // Captures copies, so the handler does not depend on the lifetime of this PrivateOrigin.
  return [routes = routes_, secret = secret_, host](const panel::Request& req) {
    const auto forbidden = [] { return panel::writeText(403, "forbidden"); };
    if (req.Header("Host").value_or("") != host) return forbidden();
    // Must come before the cookie check, as the browser has no cookie yet. The whole rest of the
    // target has to equal the secret, so an added "&x=1" is refused. The redirect takes the secret
    // out of the window's address.
    if (req.method == "GET" && req.target.starts_with(kLaunch)) {
      if (!sameSecret(req.target.substr(std::string_view(kLaunch).size()), secret)) return forbidden();
      panel::Answer a;
      a.status = 303;
      a.Set("Location", "/");
      a.Set("Set-Cookie", std::string(kCookie) + "=" + secret + "; Path=/; HttpOnly; SameSite=Strict");
      a.Set("Cache-Control", "no-store");
      return a;
    }
    if (!sameSecret(cookieValue(req.Header("Cookie").value_or(""), kCookie), secret)) return forbidden();
    if (req.method != "GET") {
      // A page of another origin cannot add this header without a CORS preflight, and that OPTIONS
      // request is refused here too.
      if (req.Header("X-Quillbark") != std::optional<std::string>("1")) return forbidden();
      const std::string origin = req.Header("Origin").value_or("");
      if (!origin.empty() && origin != "http://" + host) return forbidden();
    }
    panel::Answer answer = routes(req);
    answer.Set("Cache-Control", "no-store");
    return answer;
  };
}

Result<std::string> NewSecret() {
  auto bytes = os::RandomBytes(32);
  if (!bytes) return Fail(bytes.error());
  return HexLower(*bytes);
}

Result<void> ServePrivateOrigin(const Context& ctx, const PrivateOrigin& origin,
                                const std::function<void(int port)>& on_listening) {
  // The port is known once the server listens; the guard reads it then.
  auto handler = std::make_shared<panel::Handler>();
  panel::ServerOptions options;
  options.on_listening = [&origin, handler, &on_listening](const std::string& listening) {
    const int port = std::stoi(listening.substr(listening.rfind(':') + 1));
    *handler = origin.Handler(port);
    if (on_listening) on_listening(port);
  };
  return panel::ServeHTTP(
      ctx, "127.0.0.1:0", [handler](const panel::Request& req) { return (*handler)(req); }, std::move(options));
}

}  // namespace qb::desktop
