/*
 * Decides from a host's text alone, without a name lookup, whether it points at this computer.
 * Both tests strip brackets with unbracket and try parseIPv4 before parseIPv6; the loopback test
 * also folds letter case and drops one final dot first. The parsers answer nullopt for text that
 * is not of their kind, so an ordinary name falls through to false. HostOf cuts the host out of an
 * address with a port and keeps its brackets, which both tests accept.
 */
#include "base/loopback.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>

namespace qb {
namespace {

// An IPv4 address as inet_aton reads it: one to four parts split by dots,
// each decimal, octal with a leading 0 or hexadecimal with 0x; the last part
// fills the bytes that are left.
std::optional<std::uint32_t> parseIPv4(std::string_view s) {
  std::uint64_t parts[4] = {};
  int count = 0;
  while (true) {
    // An empty rest here means an empty text or a dot at the end, and a fifth part is one too
    // many.
    if (count == 4 || s.empty()) return std::nullopt;
    int base = 10;
    if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
      base = 16;
      s.remove_prefix(2);
    } else if (s.size() > 1 && s[0] == '0' && s[1] != '.') {
      base = 8;
      s.remove_prefix(1);
    }
    std::uint64_t value = 0;
    std::size_t digits = 0;
    while (digits < s.size() && s[digits] != '.') {
      const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[digits])));
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (d < 0 || d >= base) return std::nullopt;
      value = value * base + static_cast<std::uint64_t>(d);
      // Checked at each digit, so that value cannot wrap round in 64 bits however long the part
      // is.
      if (value > 0xffffffffULL) return std::nullopt;
      ++digits;
    }
    if (digits == 0 && base != 16) return std::nullopt;
    parts[count++] = value;
    s.remove_prefix(digits);
    if (s.empty()) break;
    s.remove_prefix(1);  // the dot
  }
  std::uint64_t addr = 0;
  for (int i = 0; i < count - 1; ++i) {
    if (parts[i] > 0xff) return std::nullopt;
    addr |= parts[i] << (8 * (3 - i));
  }
  const std::uint64_t last = parts[count - 1];
  // 127.1 has two parts: 127 goes to the top byte and the last may fill 24 bits, so 1 passes and
  // the result is 0x7f000001.
  if (last >= (std::uint64_t{1} << (8 * (4 - (count - 1))))) return std::nullopt;
  return static_cast<std::uint32_t>(addr | last);
}

std::string_view unbracket(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

std::optional<boost::asio::ip::address_v6> parseIPv6(std::string_view host) {
  if (host.find(':') == std::string_view::npos) return std::nullopt;
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address_v6(std::string(host), ec);
  if (ec) return std::nullopt;
  return a;
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  host = unbracket(host);
  std::string lower(host);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower.ends_with('.')) lower.pop_back();
  if (lower == "localhost" || lower.ends_with(".localhost")) return true;
  if (const auto v4 = parseIPv4(lower)) return (*v4 >> 24) == 127;
  if (const auto v6 = parseIPv6(lower)) {
    if (v6->is_loopback()) return true;
    return v6->is_v4_mapped() &&
           (boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, *v6).to_uint() >> 24) == 127;
  }
  return false;
}

bool IsAnyHost(std::string_view host) {
  host = unbracket(host);
  if (const auto v4 = parseIPv4(host)) return *v4 == 0;
  if (const auto v6 = parseIPv6(host)) return v6->is_unspecified();
  return false;
}

std::string_view HostOf(std::string_view addr) {
  const std::size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return addr;
  // A bare IPv6 literal has colons but no port.
  if (!addr.starts_with('[') && addr.find(':') != colon) return addr;
  // In "[::1]" the last colon stands inside the brackets, so there is no port to cut off.
  if (addr.starts_with('[') && addr.substr(0, colon).find(']') == std::string_view::npos) return addr;
  return addr.substr(0, colon);
}

}  // namespace qb
