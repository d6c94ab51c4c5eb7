#include "core/ui/login.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "base/format.h"
#include "base/loopback.h"
#include "base/os.h"
#include "base/text.h"
#include "base/version.h"
#include "core/api/http_transport.h"
#include "core/logging/log.h"

namespace qb {
namespace {

bool asciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool asciiDigit(char c) { return c >= '0' && c <= '9'; }

// The sentence for an address that begins with a mistyped scheme, with the
// address as it was meant; nullopt for "http://" and "https://" and for an
// address without a scheme. A word of letters before "://" is a scheme; a
// word that looks like http ("htp", "https") is one before any other colon
// or slashes too ("https//", "http:/", "http:\\"), but "host:9100" is a
// host and its port. The meant scheme is https for a word that ends in s,
// http otherwise; letter case makes a typo too: the scheme is lower case.
std::optional<std::string> schemeTypo(std::string_view url) {
  std::size_t n = 0;
  while (n < url.size() && asciiLetter(url[n])) ++n;
  if (n == 0 || n == url.size()) return std::nullopt;
  const std::string word = AsciiLower(url.substr(0, n));
  const bool colon = url[n] == ':';
  std::size_t end = n + (colon ? 1 : 0);
  while (end < url.size() && (url[end] == '/' || url[end] == '\\')) ++end;
  const std::string_view sep = url.substr(n, end - n);
  const bool like_http = word.starts_with('h') || word.find("tp") != std::string::npos;
  bool attempt = false;
  if (sep == "://") {
    attempt = url.substr(0, n) != "http" && url.substr(0, n) != "https";
  } else if (like_http) {
    attempt = sep.size() > 1 || (colon && end < url.size() && !asciiDigit(url[end]));
  }
  if (!attempt) return std::nullopt;
  const std::string meant = (word.ends_with('s') ? "https://" : "http://") + std::string(url.substr(end));
  return Sprintf("Het serveradres begint met \"%s\"; bedoel je \"%s\"?", url.substr(0, end), RedactURL(meant));
}

// The typed address without surrounding white space and trailing slashes,
// else the saved one; with "https://" in front when it names no scheme. A
// mistyped scheme is refused with the address as it was meant.
Result<std::string> serverAddress(std::string_view typed, const Config& cfg) {
  std::string_view trimmed = TrimSpace(typed);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string url(trimmed);
  // Empty, or the saved address as the panel shows it (without its
  // password): the saved address.
  if (url.empty() || (!cfg.ServerURL.empty() && url == RedactURL(cfg.ServerURL))) url = cfg.ServerURL;
  if (url.empty()) return Fail(Error("vul het serveradres in"));
  if (auto typo = schemeTypo(url)) return Fail(Error(std::move(*typo)));
  if (!url.starts_with("http://") && !url.starts_with("https://")) url = "https://" + url;
  return url;
}

}  // namespace

Result<LoginResponse> LoginWithPassword(const Context& ctx, ConfigStore& store, const std::string& server_url,
                                        const std::string& email, const std::string& password, std::int64_t team_id,
                                        const std::string& device_name) {
  const Config cfg = store.Get();
  auto url = serverAddress(server_url, cfg);
  if (!url) return Fail(url.error());
  const std::string trimmed_email(TrimSpace(email));
  if (trimmed_email.empty() && password.empty()) return Fail(Error("vul je e-mailadres en wachtwoord in"));
  if (trimmed_email.empty()) return Fail(Error("vul je e-mailadres in"));
  if (password.empty()) return Fail(Error("vul je wachtwoord in"));
  const std::string hostname = os::HostName();
  std::string device = device_name;
  if (device.empty()) device = cfg.DeviceName;
  if (device.empty()) device = hostname;

  Client client(*url, "", HTTPSettings{.Timeout = kLoginClientTimeout, .Transport = nullptr});
  auto resp =
      client.Login(ctx, trimmed_email, password, team_id, device, cfg.InstallID, hostname, BuildOS(), AgentVersion());
  if (!resp) return Fail(resp.error());

  auto saved = store.Update([&](Config& c) {
    c.ServerURL = *url;
    c.Token = resp->Token;
    c.TeamName = resp->Team.Name;
    c.DeviceName = resp->Device.Name;
    c.UserEmail = resp->User.Email;
    c.Notice.clear();
  });
  if (!saved) return Fail(Errorf("ingelogd, maar config opslaan mislukt: %w", saved.error()));
  Logf("ingelogd als %s, team %s, apparaat %q", resp->User.Email, resp->Team.Name, resp->Device.Name);
  return resp;
}

Result<void> Logout(const Context& ctx, ConfigStore& store) {
  const Config cfg = store.Get();
  if (!cfg.ServerURL.empty() && !cfg.Token.empty()) {
    Client client(cfg.ServerURL, cfg.Token, HTTPSettings{.Timeout = kLoginClientTimeout, .Transport = nullptr});
    if (auto out = client.Logout(ctx); !out && !errors::Is(out.error(), ErrTokenRevoked())) {
      Logf("afmelden bij server mislukt (token wordt lokaal toch gewist): %v", out.error());
    }
  }
  return store.Update([](Config& c) {
    c.Token.clear();
    c.TeamName.clear();
    c.UserEmail.clear();
  });
}

namespace {

// The host of an address: after its scheme and any user part, before its
// port or path; an IPv6 host keeps its brackets.
std::string_view hostOf(std::string_view url) {
  if (const std::size_t scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  if (const std::size_t at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  return HostOf(url);
}

}  // namespace

bool Unencrypted(std::string_view server_url) {
  return AsciiLower(server_url.substr(0, 7)) == "http://" && !IsLoopbackHost(hostOf(server_url));
}

std::string SignInHint(const Error& err, std::string_view server_url) {
  if (const auto* api = errors::As<APIError>(err); api != nullptr) {
    return api->Status == 401 && api->Message.empty() ? "Onjuist e-mailadres of wachtwoord." : "";
  }
  const std::string& text = err.Message();
  const auto* transport = errors::As<http::TransportError>(err);
  const auto kind = transport != nullptr ? transport->kind : http::TransportError::Kind::kOther;
  using K = http::TransportError::Kind;
  // What TLS libraries say when the answer to their greeting is no TLS:
  // OpenSSL, GnuTLS, and WinHTTP's failure of the secure channel (12157;
  // its general 12175 stands for certificate faults as well, so it gets no
  // hint).
  constexpr std::string_view kNoTLS[] = {"wrong version number",  "packet length too long", "record layer failure",
                                         "unexpected TLS packet", "(WinHTTP 12157)",        "Windows-fout 12157"};
  if (kind == K::kTls && IsLoopbackHost(hostOf(server_url)) &&
      std::any_of(std::begin(kNoTLS), std::end(kNoTLS),
                  [&text](std::string_view m) { return text.find(m) != std::string::npos; })) {
    return "Spreekt de server geen https? Typ dan het adres met http:// ervoor.";
  }
  if (kind == K::kConnect || text.find("connection refused") != std::string::npos) {
    return "Draait de printserver, en klopt de poort?";
  }
  if (kind == K::kResolve || text.find("no such host") != std::string::npos) return "Klopt de naam van de server?";
  if (kind == K::kTimeout) return "De server antwoordt niet op tijd; controleer de internetverbinding.";
  return "";
}

std::string FriendlyError(const Error& err, std::string_view server_url) {
  std::string text;
  if (const auto* api = errors::As<APIError>(err); api != nullptr && !api->Message.empty()) return api->Message;
  text = err.Message();
  if (errors::As<http::TransportError>(err) != nullptr || text.find("no such host") != std::string::npos ||
      text.find("connection refused") != std::string::npos) {
    text = "Server niet bereikbaar: " + text;
  }
  const std::string hint = SignInHint(err, server_url);
  if (hint.empty()) return text;
  // The hint is a sentence of its own.
  const bool ended = !text.empty() && (text.back() == '.' || text.back() == '?' || text.back() == '!');
  return text + (ended ? " " : ". ") + hint;
}

}  // namespace qb
