// The reverse proxy's header rewrite, with random header lists: the request
// to the service carries its own Host and "X-Quillbark: 1" once each, no
// Origin, no header of the connection nor one that a Connection header
// names, and every other header unchanged and in order.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>

#include "core/panel/page.h"
#include "desktop/backend.h"

namespace {

using namespace qb;

const char* const kNames[] = {"Connection",  "Keep-Alive", "TE",        "Upgrade", "Host",       "Origin",
                              "X-Quillbark", "Cookie",     "Forwarded", "X-Test",  "connection", "Transfer-Encoding"};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Whether s is a header name as HTTP allows one (visible ASCII); for other
// names the trimming of the list's items is the product's own business.
bool token(const std::string& s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c <= ' ' || c >= 0x7f) return false;
  }
  return true;
}

// The names that Connection headers list, trimmed of blanks and tabs only.
std::set<std::string> listed(const panel::Headers& headers) {
  std::set<std::string> names;
  for (const auto& [name, value] : headers) {
    if (lower(name) != "connection") continue;
    std::size_t at = 0;
    while (at <= value.size()) {
      std::size_t comma = value.find(',', at);
      if (comma == std::string::npos) comma = value.size();
      std::string one = value.substr(at, comma - at);
      one.erase(0, one.find_first_not_of(" \t"));
      one.erase(one.find_last_not_of(" \t") + 1);
      if (token(one)) names.insert(lower(one));
      at = comma + 1;
    }
  }
  return names;
}

bool hop(const std::string& name) {
  static const std::set<std::string> kHop = {"connection",
                                             "keep-alive",
                                             "proxy-authenticate",
                                             "proxy-authorization",
                                             "proxy-connection",
                                             "te",
                                             "trailer",
                                             "transfer-encoding",
                                             "upgrade",
                                             "forwarded",
                                             "x-forwarded-for",
                                             "x-forwarded-host",
                                             "x-forwarded-proto"};
  return kHop.contains(name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  panel::Request req;
  req.method = "POST";
  req.target = "/api/status";
  const int count = in.ConsumeIntegralInRange(0, 8);
  for (int i = 0; i < count; ++i) {
    std::string name = in.ConsumeBool() ? kNames[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kNames) - 1)]
                                        : in.ConsumeRandomLengthString(16);
    req.headers.emplace_back(std::move(name), in.ConsumeRandomLengthString(40));
  }
  const std::string addr = "127.0.0.1:17717";
  const panel::Request out = desktop::ProxyRequest(req, addr);
  const std::set<std::string> named = listed(req.headers);

  int hosts = 0;
  int markers = 0;
  panel::Headers kept;
  for (const auto& [name, value] : out.headers) {
    const std::string n = lower(name);
    // Host and X-Quillbark are the proxy's own, whatever the list names.
    const bool own = n == "host" || n == "x-quillbark";
    if (n == "origin" || hop(n) || (named.contains(n) && !own)) std::abort();
    if (n == "host") {
      ++hosts;
      if (value != addr) std::abort();
    } else if (n == "x-quillbark") {
      ++markers;
      if (value != "1") std::abort();
    } else {
      kept.emplace_back(name, value);
    }
  }
  if (hosts != 1 || markers != 1) std::abort();
  // What is kept came in, in the same order.
  auto it = req.headers.begin();
  for (const auto& h : kept) {
    it = std::find(it, req.headers.end(), h);
    if (it == req.headers.end()) std::abort();
    ++it;
  }
  // The answer's headers lose the connection's own in the same way, and
  // carry the window's own policy once, whatever the list names.
  int policies = 0;
  for (const auto& [name, value] : desktop::ProxyAnswerHeaders(req.headers)) {
    const std::string n = lower(name);
    if (n == "content-security-policy") {
      ++policies;
      if (value != embedded::kPagePolicy) std::abort();
      continue;
    }
    if (hop(n) || named.contains(n)) std::abort();
  }
  if (policies != 1) std::abort();
  return 0;
}
