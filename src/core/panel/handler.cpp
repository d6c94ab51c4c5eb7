/*
 * Holds the request and answer helpers that need no HTTP library: header lookup and replacement,
 * ready-made JSON and text answers, and the splitting of addresses. Headers stay a plain list in
 * the order they were added, and names are compared in lower case on both sides.
 */
#include "core/panel/handler.h"

#include "core/panel/address.h"

#include "base/text.h"

namespace qb::panel {
namespace {

std::optional<std::string> find(const Headers& headers, std::string_view name) {
  const std::string want = AsciiLower(name);
  for (const auto& [key, value] : headers) {
    if (AsciiLower(key) == want) return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Request::Header(std::string_view name) const { return find(headers, name); }

std::optional<std::string> Answer::Header(std::string_view name) const { return find(headers, name); }

// Changes the first match in place, keeping its position and the spelling of its name; without a
// match the header goes at the end.
void Answer::Set(std::string name, std::string value) {
  const std::string want = AsciiLower(name);
  for (auto& [key, v] : headers) {
    if (AsciiLower(key) == want) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

Answer writeJSON(int status, const json::Value& value) {
  Answer a;
  a.status = status;
  a.Set("Content-Type", "application/json");
  a.body = json::Compact(value) + "\n";
  return a;
}

Answer writeText(int status, std::string text) {
  Answer a;
  a.status = status;
  a.Set("Content-Type", "text/plain; charset=utf-8");
  a.Set("X-Content-Type-Options", "nosniff");
  a.body = std::move(text) + "\n";
  return a;
}

// "[::1]:9100" gives "::1" and "9100", and ":9100" gives an empty host. The port is not checked
// here; AddressPort does that.
std::optional<HostPort> SplitHostPort(std::string_view addr) {
  const auto colon = addr.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  HostPort hp{std::string(addr.substr(0, colon)), std::string(addr.substr(colon + 1))};
  if (hp.host.size() >= 2 && hp.host.front() == '[' && hp.host.back() == ']') {
    hp.host = hp.host.substr(1, hp.host.size() - 2);
  }
  return hp;
}

json::Value OkBody() {
  json::Value v = json::Value::object();
  v["ok"] = true;
  return v;
}

json::Value ErrorBody(const std::string& text) {
  json::Value v = json::Value::object();
  v["error"] = text;
  return v;
}

}  // namespace qb::panel
