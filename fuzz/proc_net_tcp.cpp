// The text of /proc/net/tcp and /proc/net/tcp6, read into sockets, and the
// rules over what was read. Whatever the text, nothing crashes, every
// socket came from a line of its own with a port of 16 bits, the sockets
// written out again as the kernel writes them read back the same, and the
// listeners and peers found for a socket's ends are sockets of the table
// that fit.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/panel/listener_trust.h"

namespace {

using qb::panel::SocketEnd;
using qb::panel::TcpSocket;
using qb::panel::TcpState;

// An end as the kernel prints it: each 32-bit word of the address in the
// byte order of the machine, in hexadecimal, then the port.
std::string endText(const SocketEnd& e) {
  const std::size_t first = qb::panel::IsV4(e) ? 12 : 0;
  std::string out;
  char word[9];
  for (std::size_t at = first; at < e.ip.size(); at += 4) {
    std::uint32_t value = 0;
    std::memcpy(&value, e.ip.data() + at, 4);
    std::snprintf(word, sizeof word, "%08X", static_cast<unsigned>(value));
    out += word;
  }
  char port[8];
  std::snprintf(port, sizeof port, ":%04X", static_cast<unsigned>(e.port));
  return out + port;
}

std::string tableText(const std::vector<TcpSocket>& sockets) {
  std::string out =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
  int n = 0;
  for (const TcpSocket& s : sockets) {
    const int state = s.state == TcpState::kListen        ? 0x0A
                      : s.state == TcpState::kSynReceived ? 0x03
                      : s.state == TcpState::kEstablished ? 0x01
                                                          : 0x06;
    char line[160];
    std::snprintf(line, sizeof line, "%4d: %s %s %02X 00000000:00000000 00:00000000 00000000 %5u        0 %d 1 0\n", n,
                  endText(s.local).c_str(), endText(s.remote).c_str(), state, static_cast<unsigned>(s.owner), 1000 + n);
    out += line;
    ++n;
  }
  return out;
}

bool same(const TcpSocket& a, const TcpSocket& b) {
  return a.local == b.local && a.remote == b.remote && a.state == b.state && a.owner == b.owner;
}

bool wildcard(const SocketEnd& e) {
  SocketEnd any4 = qb::panel::EndOf(std::array<std::uint8_t, 4>{}, e.port);
  return e == any4 || e == SocketEnd{{}, e.port};
}

// The owners of the listeners that a connection to target reaches belong
// to listening sockets at its port, at its address or a wildcard; when one
// listens at the address itself, only those count.
void reaching(const std::vector<TcpSocket>& sockets, const SocketEnd& target) {
  const auto owners = qb::panel::ReachingListeners(sockets, target);
  const auto listensAt = [&](const SocketEnd& at, std::uint32_t owner) {
    return std::any_of(sockets.begin(), sockets.end(), [&](const TcpSocket& s) {
      return s.state == TcpState::kListen && s.local == at && s.owner == owner;
    });
  };
  const bool exact = std::any_of(sockets.begin(), sockets.end(),
                                 [&](const TcpSocket& s) { return s.state == TcpState::kListen && s.local == target; });
  if (exact && owners.empty()) std::abort();
  for (const std::uint32_t owner : owners) {
    if (exact ? !listensAt(target, owner) : !std::any_of(sockets.begin(), sockets.end(), [&](const TcpSocket& s) {
          return s.state == TcpState::kListen && s.local.port == target.port && wildcard(s.local) && s.owner == owner;
        })) {
      std::abort();
    }
  }
}

// The other end of a connection that is being accepted or established is
// found, and is such a socket with the ends swapped.
void peer(const std::vector<TcpSocket>& sockets, const TcpSocket& s) {
  const auto owner = qb::panel::PeerOwner(sockets, s.remote, s.local);
  const bool open = s.state == TcpState::kSynReceived || s.state == TcpState::kEstablished;
  if (open && !owner) std::abort();
  if (owner && !std::any_of(sockets.begin(), sockets.end(), [&](const TcpSocket& o) {
        return o.local == s.local && o.remote == s.remote && o.owner == *owner &&
               (o.state == TcpState::kSynReceived || o.state == TcpState::kEstablished);
      })) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<TcpSocket> sockets = qb::panel::ProcNetTcp(text);
  if (sockets.size() > static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1) std::abort();
  for (const TcpSocket& s : sockets) {
    if (s.local.port < 0 || s.local.port > 0xFFFF || s.remote.port < 0 || s.remote.port > 0xFFFF) std::abort();
  }
  const std::vector<TcpSocket> again = qb::panel::ProcNetTcp(tableText(sockets));
  if (again.size() != sockets.size() || !std::equal(again.begin(), again.end(), sockets.begin(), same)) std::abort();
  // A few of the ends as targets: the rules look at every socket for each.
  for (std::size_t i = 0; i < sockets.size() && i < 4; ++i) {
    reaching(sockets, sockets[i].local);
    peer(sockets, sockets[i]);
  }
  return 0;
}
