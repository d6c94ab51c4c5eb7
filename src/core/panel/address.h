// Small helpers that the panel's server and client share.
#pragma once

#include <boost/beast/core/string.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace qb::panel {

// "host:port" split at its last colon, the brackets of an IPv6 host
// removed; nullopt without a colon.
struct HostPort {
  std::string host;
  std::string port;
};
std::optional<HostPort> SplitHostPort(std::string_view addr);

// A Beast text as a std::string.
inline std::string Text(boost::beast::string_view v) { return {v.data(), v.size()}; }

}  // namespace qb::panel
