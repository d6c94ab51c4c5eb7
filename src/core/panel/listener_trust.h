// Who listens at a panel address: before a desktop program or a command
// hands the window's session, a password or its trust to what answers
// there, the listening socket must belong to the agent service, to the
// system or to the user itself; another account's program that took the
// port first gets nothing. The rules are pure functions over what the
// platform files read (listener_owner_posix.cpp from /proc/net/tcp and
// tcp6, listener_owner_win.cpp from the TCP table and the service manager).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qb::panel {

// The port of a panel address ("host:port"), or nullopt.
std::optional<int> AddressPort(const std::string& addr);

// The owners (uids) of the listening sockets at port in the text of
// /proc/net/tcp or /proc/net/tcp6.
std::vector<std::uint32_t> ListenerUids(std::string_view proc_net_tcp, int port);

// A listener's uid may be trusted: root, a system account (below 1000), a
// systemd dynamic user (61184 to 65519) that is the agent's unit
// ("quillbark-agent", when user_name, its name, resolves at all), or the
// user itself.
bool TrustedListenerUid(std::uint32_t uid, std::uint32_t self_uid, const std::string& user_name);

// One listening socket at the port on Windows: its process and the SID of
// the user that process runs as (empty when it cannot be read).
struct WinListener {
  std::uint32_t pid = 0;
  std::string user_sid;
};
// Every listener belongs to the service's process (the same process id
// before and after the table was read), to LocalSystem or to the user
// itself (true when nothing listens: nothing answers there).
bool TrustedWinListeners(const std::vector<WinListener>& listeners, std::uint32_t service_pid_before,
                         std::uint32_t service_pid_after, const std::string& self_sid);

// Whether the program listening at addr ("host:port") may be trusted as the
// agent service (also when nothing listens: a connection is then refused);
// the error names the address: "ander programma op %s; geen
// Quillbark-service".
Result<void> CheckListener(const std::string& addr);

// The error of CheckListener, for the address.
Error ForeignListener(const std::string& addr);

// True when the agent service is installed on this computer (Windows: the
// service manager knows "QuillbarkAgent"; Linux: the systemd unit is
// enabled).
bool AgentServiceInstalled();

}  // namespace qb::panel
