#include "core/policy/policy.h"

#include <mutex>

#include "base/format.h"
#include "base/text.h"
#include "core/policy/policy_location.h"

namespace qb {
namespace {

// The value under name, matched without regard to letter case.
const json::Value* find(const json::Value& values, std::string_view name) {
  if (!values.is_object()) return nullptr;
  const std::string want = AsciiLower(name);
  for (const auto& [key, value] : values.items()) {
    if (AsciiLower(key) == want) return &value;
  }
  return nullptr;
}

void readText(const json::Value& values, std::string_view name, std::string_view where, std::optional<std::string>& out,
              PolicyRead& read) {
  const json::Value* v = find(values, name);
  if (v == nullptr || v->is_null()) return;
  if (!v->is_string()) {
    read.problems.push_back(Sprintf("beheerbeleid %s: %s is geen tekst en wordt genegeerd", where, name));
    return;
  }
  std::string text(TrimSpace(v->get<std::string>()));
  if (!text.empty()) out = std::move(text);
}

void readBool(const json::Value& values, std::string_view name, std::string_view where, std::optional<bool>& out,
              PolicyRead& read) {
  const json::Value* v = find(values, name);
  if (v == nullptr || v->is_null()) return;
  if (v->is_boolean()) {
    out = v->get<bool>();
    return;
  }
  // Group Policy writes a switch as the number 1 or 0.
  if (v->is_number_integer() || v->is_number_unsigned()) {
    out = v->get<std::int64_t>() != 0;
    return;
  }
  if (v->is_string()) {
    const std::string text = AsciiLower(TrimSpace(v->get<std::string>()));
    if (text == "1" || text == "true") {
      out = true;
      return;
    }
    if (text == "0" || text == "false") {
      out = false;
      return;
    }
  }
  read.problems.push_back(
      Sprintf("beheerbeleid %s: %s is niet 1 of 0 (of true of false) en wordt genegeerd", where, name));
}

// An address as the sign-in completes one: without trailing slashes, with
// https:// in front when it names no scheme, and nothing but http or https
// with a host, without blanks or control characters.
std::optional<std::string> serverAddress(const std::string& text) {
  const std::size_t scheme = text.find("://");
  std::string name = "https";
  std::string rest = text;
  if (scheme != std::string::npos) {
    name = AsciiLower(text.substr(0, scheme));
    rest = text.substr(scheme + 3);
  }
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (name != "http" && name != "https") return std::nullopt;
  if (rest.empty() || rest.front() == '/' || rest.front() == ':' || rest.find("://") != std::string::npos) {
    return std::nullopt;
  }
  for (const char c : rest) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '\x7f') return std::nullopt;
  }
  return name + "://" + rest;
}

std::mutex location_mu;
std::optional<std::string> location_for_tests;

}  // namespace

std::vector<std::string> Policies::Managed() const {
  std::vector<std::string> keys;
  if (ServerURL) keys.emplace_back("server_url");
  if (AllowSignOut) keys.emplace_back("allow_sign_out");
  if (DeviceName) keys.emplace_back("device_name");
  if (ShowTestPrint) keys.emplace_back("show_test_print");
  if (UpdateFeed) keys.emplace_back("update_feed");
  return keys;
}

PolicyRead DecodePolicies(const json::Value& values, std::string_view where) {
  PolicyRead read;
  if (!values.is_object()) {
    read.problems.push_back(Sprintf("beheerbeleid %s is geen object met instellingen en wordt genegeerd", where));
    return read;
  }
  Policies& p = read.policies;
  std::optional<std::string> server;
  readText(values, "ServerURL", where, server, read);
  if (server) {
    p.ServerURL = serverAddress(*server);
    if (!p.ServerURL) {
      read.problems.push_back(
          Sprintf("beheerbeleid %s: ServerURL %q is geen http- of https-adres en wordt genegeerd", where, *server));
    }
  }
  readBool(values, "AllowSignOut", where, p.AllowSignOut, read);
  readText(values, "DeviceName", where, p.DeviceName, read);
  readBool(values, "ShowTestPrint", where, p.ShowTestPrint, read);
  readText(values, "UpdateFeed", where, p.UpdateFeed, read);
  return read;
}

std::string ExpandDeviceName(std::string_view templ, std::string_view host) {
  constexpr std::string_view kHost = "%computername%";
  std::string out;
  const std::string lower = AsciiLower(templ);
  std::size_t at = 0;
  for (;;) {
    const std::size_t found = lower.find(kHost, at);
    out.append(templ.substr(at, found == std::string::npos ? std::string_view::npos : found - at));
    if (found == std::string::npos) return out;
    out.append(host);
    at = found + kHost.size();
  }
}

std::string PolicyFileDistrust(bool regular, std::uint32_t owner, std::uint32_t mode,
                               std::optional<std::uint32_t> self) {
  if (!regular) return "het is geen gewoon bestand";
  if (owner != 0 && owner != self) return "het bestand is niet van root";
  if ((mode & 022U) != 0) return "anderen dan de eigenaar kunnen het wijzigen";
  return "";
}

void SetPolicyLocationForTests(std::string location) {
  std::lock_guard lock(location_mu);
  if (location.empty()) {
    location_for_tests.reset();
  } else {
    location_for_tests = std::move(location);
  }
}

namespace policy_detail {
std::optional<std::string> LocationForTests() {
  std::lock_guard lock(location_mu);
  return location_for_tests;
}
}  // namespace policy_detail

}  // namespace qb
