// The panel's requests and answers, apart from any HTTP library: the route
// table is a plain function, which the loopback server, the desktop window
// and the tests all call the same way.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/json.h"

namespace qb::panel {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string target;  // path and query as sent
  Headers headers;
  std::string body;
  // Ends when the client goes away or the server shuts down.
  Context ctx = Context::Background();

  // The first header of that name (letter case ignored), or nullopt.
  [[nodiscard]] std::optional<std::string> Header(std::string_view name) const;
};

struct Answer {
  int status = 200;
  Headers headers;
  std::string body;

  // Sets a header, replacing one of the same name.
  void Set(std::string name, std::string value);
  [[nodiscard]] std::optional<std::string> Header(std::string_view name) const;
};

using Handler = std::function<Answer(const Request&)>;

// A JSON answer: "Content-Type: application/json", the value and a line feed.
Answer writeJSON(int status, const json::Value& value);
// The bodies of an action's answer: {"ok": true}, and {"error": text}.
json::Value OkBody();
json::Value ErrorBody(const std::string& text);
// A plain-text answer in the usual form of the HTTP facility.
Answer writeText(int status, std::string text);

}  // namespace qb::panel
