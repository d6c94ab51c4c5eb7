/*
 * Decides whether the program behind a panel address may be taken for the agent's, from socket
 * lists that the platform code collects. PanelTargets turns an address into socket ends, and
 * ProcNetTcp reads the Linux tables into the common TcpSocket form. ReachingListeners and
 * PeerOwner pick the owners from such a list, before and after connecting respectively, and
 * TrustedListenerUid or TrustedWinListeners judges them. Addresses are held as 16 bytes, IPv4 in
 * its ::ffff: form, so that ends from different tables compare directly.
 */
#include "core/panel/listener_trust.h"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <charconv>
#include <cstring>

#include "base/format.h"
#include "base/text.h"
#include "core/panel/address.h"

namespace qb::panel {
namespace {

namespace asio = boost::asio;

// The first fields of a line, split at blanks, as many as out holds; the
// count found.
template <std::size_t N>
std::size_t fields(std::string_view line, std::array<std::string_view, N>& out) {
  std::size_t n = 0;
  std::size_t at = 0;
  while (at < line.size() && n < N) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
    // Blanks at the end of the line leave end equal to at, so no empty field is counted.
    if (end > at) out[n++] = line.substr(at, end - at);
    at = end;
  }
  return n;
}

// True only when the number fills the whole text: "80x", an empty text and a value too large for T
// all fail. After a failure out may still have been written, as with the 80 of "80x".
template <class T>
bool parse(std::string_view text, T& out, int base) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

// Port 0 and a service name such as "http" give nullopt, just like a missing colon.
std::optional<int> AddressPort(const std::string& addr) {
  const auto split = SplitHostPort(addr);
  int port = 0;
  if (!split || !parse(std::string_view(split->port), port, 10) || port < 1 || port > 65535) return std::nullopt;
  return port;
}

SocketEnd EndOf(std::span<const std::uint8_t> ip, int port) {
  SocketEnd end;
  end.port = port;
  if (ip.size() == 4) {
    end.ip[10] = 0xFF;
    end.ip[11] = 0xFF;
    std::copy(ip.begin(), ip.end(), end.ip.begin() + 12);
  } else if (ip.size() == 16) {
    std::copy(ip.begin(), ip.end(), end.ip.begin());
  }
  return end;
}

bool IsV4(const SocketEnd& end) {
  static constexpr std::array<std::uint8_t, 12> kMapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return std::equal(kMapped.begin(), kMapped.end(), end.ip.begin());
}

// Empty when the address is malformed or its name cannot be resolved.
std::vector<SocketEnd> PanelTargets(const std::string& addr) {
  auto split = SplitHostPort(addr);
  const auto port = AddressPort(addr);
  if (!split || !port) return {};
  std::string& host = split->host;
  // As the client: a server on every address also answers on loopback.
  if (host.empty() || host == "0.0.0.0" || host == "::") host = "127.0.0.1";
  const auto endOf = [port = *port](const asio::ip::address& a) {
    if (a.is_v4()) return EndOf(a.to_v4().to_bytes(), port);
    return EndOf(a.to_v6().to_bytes(), port);
  };
  boost::system::error_code ec;
  // A literal address needs no lookup. A name may stand for several addresses, and as the client
  // may connect to whichever answers, all of them are returned.
  const auto literal = asio::ip::make_address(host, ec);
  if (!ec) return {endOf(literal)};
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  const auto found = resolver.resolve(host, split->port, asio::ip::tcp::resolver::numeric_service, ec);
  std::vector<SocketEnd> targets;
  if (ec) return targets;
  for (const auto& entry : found) {
    const SocketEnd target = endOf(entry.endpoint().address());
    if (std::find(targets.begin(), targets.end(), target) == targets.end()) targets.push_back(target);
  }
  return targets;
}

std::vector<TcpSocket> ProcNetTcp(std::string_view text) {
  // "0100007F:4535": the address in 32-bit words as the machine holds
  // them, then the port.
  const auto end = [](std::string_view field, SocketEnd& out) {
    const std::size_t colon = field.find(':');
    // Eight hex digits are an IPv4 address, 32 an IPv6 one.
    if (colon == std::string_view::npos || (colon != 8 && colon != 32)) return false;
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t word = 0; word < colon / 8; ++word) {
      std::uint32_t value = 0;
      if (!parse(field.substr(word * 8, 8), value, 16)) return false;
      // Copying the word back in the machine's own order restores network order: on a
      // little-endian machine 0100007F is stored as 7F 00 00 01, so 127.0.0.1. The port needs no
      // such step: 4535 is simply 17717.
      std::memcpy(bytes.data() + word * 4, &value, 4);
    }
    int port = 0;
    if (!parse(field.substr(colon + 1), port, 16) || port < 0 || port > 0xFFFF) return false;
    out = EndOf(std::span<const std::uint8_t>(bytes.data(), colon / 2), port);
    return true;
  };
  std::vector<TcpSocket> sockets;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t line_end = std::min(text.find('\n', at), text.size());
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
    std::array<std::string_view, 8> f;
    const std::size_t found = fields(text.substr(at, line_end - at), f);
    at = line_end + 1;
    TcpSocket s;
    int state = 0;
    // The table's heading has no colon in its second column and is dropped here, as is a line cut
    // short; the other lines still count.
    if (found < f.size() || !end(f[1], s.local) || !end(f[2], s.remote) || !parse(f[3], state, 16) ||
        !parse(f[7], s.owner, 10)) {
      continue;
    }
    s.state = state == 0x0A   ? TcpState::kListen
              : state == 0x03 ? TcpState::kSynReceived
              : state == 0x01 ? TcpState::kEstablished
                              : TcpState::kOther;
    sockets.push_back(s);
  }
  return sockets;
}

std::vector<std::uint32_t> ReachingListeners(const std::vector<TcpSocket>& sockets, const SocketEnd& target) {
  std::vector<SocketEnd> levels = {target};
  if (IsV4(target)) levels.push_back(EndOf(std::array<std::uint8_t, 4>{}, target.port));  // 0.0.0.0
  levels.push_back(SocketEnd{{}, target.port});                                           // ::
  for (const SocketEnd& level : levels) {
    std::vector<std::uint32_t> owners;
    for (const TcpSocket& s : sockets) {
      if (s.state == TcpState::kListen && s.local == level) owners.push_back(s.owner);
    }
    if (!owners.empty()) return owners;
  }
  return {};
}

std::optional<std::uint32_t> PeerOwner(const std::vector<TcpSocket>& sockets, const SocketEnd& local,
                                       const SocketEnd& remote) {
  for (const TcpSocket& s : sockets) {
    // With our end at port 50000 and the panel at 8080, the row wanted has 8080 as local and 50000
    // as remote; our own row has them the other way round. The other end may still be in
    // SYN_RECEIVED when our connect has already completed.
    if (s.local == remote && s.remote == local &&
        (s.state == TcpState::kSynReceived || s.state == TcpState::kEstablished)) {
      return s.owner;
    }
  }
  return std::nullopt;
}

bool TrustedListenerUid(std::uint32_t uid, std::uint32_t self_uid, const std::string& user_name) {
  // Ids below 1000 are by convention root and the system accounts. An ordinary user such as 1001
  // passes only when the caller has that same id.
  if (uid == self_uid || uid < 1000) return true;
  // systemd's dynamic users are made by the units that root set up, and
  // recycled: where the name resolves (nss-systemd), only the agent's own
  // unit counts.
  return uid >= 61184 && uid <= 65519 && (user_name.empty() || user_name == "quillbark-agent");
}

bool TrustedWinListeners(const std::vector<WinListener>& listeners, std::uint32_t service_pid_before,
                         std::uint32_t service_pid_after, const std::string& self_sid) {
  // A process id of 0 means that the service does not run, so two equal zeros prove nothing.
  const bool service_steady = service_pid_before != 0 && service_pid_before == service_pid_after;
  for (const WinListener& l : listeners) {
    if (service_steady && l.pid == service_pid_before) continue;
    // The well-known SID of the LocalSystem account.
    if (l.user_sid == "S-1-5-18") continue;
    // An empty SID stands for an owner that could not be read; without the first test it would
    // match a self_sid that is empty too.
    if (!l.user_sid.empty() && l.user_sid == self_sid) continue;
    return false;
  }
  return true;
}

Error ForeignListener(const std::string& addr) {
  return Error::Typed(ForeignListenerAt{addr}, Sprintf("ander programma op %s; geen Quillbark-service", addr));
}

std::vector<std::uint32_t> ConnectionOwners(std::uint32_t peer_uid, bool caller_is_root,
                                            const std::vector<TcpSocket>& sockets, const SocketEnd& remote) {
  // For a caller that is not root, uid 0 may just mean a connection not yet accepted, so the
  // listener's owner takes its place: with a listener of uid 1001 the result is 1001, not 0. No
  // listener gives an empty list, which CheckConnection refuses.
  if (peer_uid != 0 || caller_is_root) return {peer_uid};
  return ReachingListeners(sockets, remote);
}

}  // namespace qb::panel
