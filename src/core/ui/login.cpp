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

// Whether word (lower case) is one edit from target: a letter left out,
// added, changed, or two neighbours swapped.
bool oneEditFrom(std::string_view word, std::string_view target) {
  if (word == target) return false;
  const std::size_t wn = word.size();
  const std::size_t tn = target.size();
  if (wn + 1 < tn || tn + 1 < wn) return false;
  std::size_t i = 0;
  while (i < wn && i < tn && word[i] == target[i]) ++i;
  if (wn == tn) {
    if (word.substr(i + 1) == target.substr(i + 1)) return true;
    return i + 1 < wn && word[i] == target[i + 1] && word[i + 1] == target[i] &&
           word.substr(i + 2) == target.substr(i + 2);
  }
  return wn > tn ? word.substr(i + 1) == target.substr(i) : word.substr(i) == target.substr(i + 1);
}

// The sentence for an address that begins with a mistyped scheme, with the
// address as it was meant; nullopt for "http://" and "https://" and for an
// address without a scheme. A word of letters before "://" is a scheme. A
// word before other slashes or a lone colon ("https//", "http:/", "http:\\",
// "https:") is one only when it is http or https in other letter case or one
// edit from them ("htp", "htps", "hhttp"): "hpserver:9100" is a host and
// its port, "henk:geheim@server" a user, a password and a host. The meant
// scheme is the nearer of the two, https on a tie for a word that ends in
// s; the scheme is lower case.
std::optional<std::string> schemeTypo(std::string_view url) {
  std::size_t n = 0;
  while (n < url.size() && asciiLetter(url[n])) ++n;
  if (n == 0 || n == url.size()) return std::nullopt;
  const std::string word = AsciiLower(url.substr(0, n));
  const bool colon = url[n] == ':';
  std::size_t end = n + (colon ? 1 : 0);
  while (end < url.size() && (url[end] == '/' || url[end] == '\\')) ++end;
  const std::string_view sep = url.substr(n, end - n);
  const std::string_view rest = url.substr(end);
  const bool http = word == "http" || word == "https";
  const bool near_http = oneEditFrom(word, "http");
  const bool near_https = oneEditFrom(word, "https");
  bool attempt = false;
  if (sep == "://") {
    attempt = url.substr(0, n) != "http" && url.substr(0, n) != "https";
  } else if (http || near_http || near_https) {
    // After a lone colon a port follows, or a password when an "@" comes
    // before the first slash.
    const bool user_info = rest.substr(0, rest.find_first_of("/\\")).find('@') != std::string_view::npos;
    attempt = sep.size() > 1 || (colon && !rest.empty() && !asciiDigit(rest.front()) && !user_info);
  }
  if (!attempt) return std::nullopt;
  bool secure = word.ends_with('s');
  if (http) {
    secure = word == "https";
  } else if (near_http != near_https) {
    secure = near_https;
  }
  const std::string meant = (secure ? "https://" : "http://") + std::string(rest);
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
  const Policies policies = store.AdminPolicies();
  // A new sign-in ends the one in force.
  if (cfg.LoggedIn() && !policies.SignOutAllowed()) return Fail(Error(kSignedInLocked));
  // The administrator's server is the only one: what was typed does not
  // count.
  auto url = policies.ServerURL ? Result<std::string>(*policies.ServerURL) : serverAddress(server_url, cfg);
  if (!url) return Fail(url.error());
  const std::string trimmed_email(TrimSpace(email));
  if (trimmed_email.empty() && password.empty()) return Fail(Error("vul je e-mailadres en wachtwoord in"));
  if (trimmed_email.empty()) return Fail(Error("vul je e-mailadres in"));
  if (password.empty()) return Fail(Error("vul je wachtwoord in"));
  const std::string hostname = os::HostName();
  std::string device = policies.DeviceName ? ExpandDeviceName(*policies.DeviceName, hostname) : device_name;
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
  if (!store.AdminPolicies().SignOutAllowed()) return Fail(Error(kSignOutDisabled));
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
                                         "unexpected TLS packet", "WinHTTP 12157",          "Windows-fout 12157"};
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
