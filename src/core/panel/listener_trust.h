// Who listens at a panel address: before a desktop program or a command
// hands the window's session, a password or its trust to what answers
// there, the program at the other end must be the agent service, the system
// or the user itself; another account's program that took the port first
// gets nothing. Two checks: CheckListener before connecting looks at the
// listening sockets that a connection to the address can reach, and
// CheckConnection after connecting at the socket on the other end of that
// very connection, so that a program that starts listening between the two
// is found out too. The rules are pure functions over what the platform
// files read (listener_owner_posix.cpp from /proc/net/tcp and tcp6,
// listener_owner_win.cpp from the TCP tables and the service manager).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qb::panel {

// The port of a panel address ("host:port"), or nullopt.
std::optional<int> AddressPort(const std::string& addr);

// One end of a TCP socket: the address as 16 bytes in network order, an
// IPv4 address as ::ffff:a.b.c.d (as a dual-stack socket sees it), and
// the port.
struct SocketEnd {
  std::array<std::uint8_t, 16> ip{};
  int port = 0;
  friend bool operator==(const SocketEnd&, const SocketEnd&) = default;
};
// The end of an address of 4 (IPv4) or 16 bytes (IPv6) in network order.
SocketEnd EndOf(std::span<const std::uint8_t> ip, int port);
// Whether the end's address is an IPv4 one.
bool IsV4(const SocketEnd& end);

// Where a connection to the panel address goes: the address itself, or
// 127.0.0.1 for an empty host and for the wildcards 0.0.0.0 and :: (as the
// client connects there); a host name is looked up. Empty when the address
// has no valid port or the name is not found.
std::vector<SocketEnd> PanelTargets(const std::string& addr);

// One socket of the system's TCP tables. owner: a uid on Linux, a process
// id on Windows.
enum class TcpState { kListen, kSynReceived, kEstablished, kOther };
struct TcpSocket {
  SocketEnd local;
  SocketEnd remote;
  TcpState state = TcpState::kOther;
  std::uint32_t owner = 0;
};

// The sockets in the text of /proc/net/tcp or /proc/net/tcp6, owned by
// their uid. The kernel prints each 32-bit word of an address in the byte
// order of the machine: the text is read in that of this one. A line that
// does not read as a socket (a port past 16 bits, too few fields) is passed
// over.
std::vector<TcpSocket> ProcNetTcp(std::string_view text);

// The owners of the listening sockets at the port that a connection to
// target can reach. The most specific listener takes the connection: those
// at the address itself, else those at the IPv4 wildcard 0.0.0.0 (for an
// IPv4 address), else those at the IPv6 wildcard ::, of which the tables do
// not tell whether V6ONLY is set: without it (Linux's default) such a
// socket also takes IPv4 connections, so it counts for an IPv4 address
// too. Linux refuses a dual-stack :: listener beside an IPv4 listener of
// the port, so one found beside it is IPv6-only and counts not.
std::vector<std::uint32_t> ReachingListeners(const std::vector<TcpSocket>& sockets, const SocketEnd& target);

// The owner of the other end of a connection with these local and remote
// ends: the socket at remote whose peer is local, while it is being accepted
// or is established (a socket that is closing is not the listener's any
// longer: Linux shows its remains as root's). Nullopt when the tables hold
// none: the other end is not on this computer, or is gone.
std::optional<std::uint32_t> PeerOwner(const std::vector<TcpSocket>& sockets, const SocketEnd& local,
                                       const SocketEnd& remote);

// Who answers for the other end of a connection whose owner the kernel
// gave as peer_uid. Kernels before 6.14 take that uid from the socket's
// file, which a connection waiting in its listener's queue does not have
// yet: they say 0. For a caller that is not root, 0 then says nothing, and
// the listeners that the connection reached answer for it: the one that
// holds it is still bound to remote, and no other account can bind there
// beside it.
std::vector<std::uint32_t> ConnectionOwners(std::uint32_t peer_uid, bool caller_is_root,
                                            const std::vector<TcpSocket>& sockets, const SocketEnd& remote);

// A listener's uid may be trusted: root, a system account (below 1000), a
// systemd dynamic user (61184 to 65519) that is the agent's unit
// ("quillbark-agent", when user_name, its name, resolves at all), or the
// user itself.
bool TrustedListenerUid(std::uint32_t uid, std::uint32_t self_uid, const std::string& user_name);

// One listening socket at the port on Windows, or the other end of a
// connection: its process and the SID of the user that process runs as
// (empty when it cannot be read).
struct WinListener {
  std::uint32_t pid = 0;
  std::string user_sid;
};
// Every listener belongs to the service's process (the same process id
// before and after the table was read), to LocalSystem or to the user
// itself (true when nothing listens: nothing answers there).
bool TrustedWinListeners(const std::vector<WinListener>& listeners, std::uint32_t service_pid_before,
                         std::uint32_t service_pid_after, const std::string& self_sid);

// Whether the programs listening where a connection to addr ("host:port")
// goes may be trusted as the agent service (also when nothing listens: a
// connection is then refused); the error is ForeignListener(addr).
Result<void> CheckListener(const std::string& addr);

// Whether the other end of the connection from local to remote, made to
// addr, belongs to a program that may be trusted as the agent service; the
// error is ForeignListener(addr), also when the other end is not found.
Result<void> CheckConnection(const std::string& addr, const SocketEnd& local, const SocketEnd& remote);

// The error of both checks, for the address: "ander programma op %s; geen
// Quillbark-service". It carries ForeignListenerAt.
struct ForeignListenerAt {
  std::string addr;
};
Error ForeignListener(const std::string& addr);

// True when the agent service is installed on this computer (Windows: the
// service manager knows "QuillbarkAgent"; Linux: the systemd unit is
// enabled).
bool AgentServiceInstalled();

}  // namespace qb::panel
