/*
 * Decides whether the owners of a listening port may be trusted, without asking the system
 * anything. AddressPort yields the port to look for, ListenerUids picks its owners out of the
 * kernel's table text, and the two Trusted functions judge the uids or SIDs that the platform code
 * collected.
 */
#include "core/panel/listener_trust.h"

#include <charconv>

#include "base/format.h"
#include "base/text.h"
#include "core/panel/address.h"

namespace qb::panel {
namespace {

// The fields of a line, split at blanks.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    // Without a further blank find_first_of gives npos, which min turns into the end of the line.
    const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
    if (end > at) out.push_back(line.substr(at, end - at));
    at = end;
  }
  return out;
}

template <class T>
bool parse(std::string_view text, T& out, int base) {
  // The whole text must be a number: "9100x" and an empty text fail.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<int> AddressPort(const std::string& addr) {
  const auto split = SplitHostPort(addr);
  int port = 0;
  if (!split || !parse(std::string_view(split->port), port, 10) || port < 1 || port > 65535) return std::nullopt;
  return port;
}

std::vector<std::uint32_t> ListenerUids(std::string_view proc_net_tcp, int port) {
  std::vector<std::uint32_t> uids;
  std::size_t at = 0;
  while (at < proc_net_tcp.size()) {
    const std::size_t end = std::min(proc_net_tcp.find('\n', at), proc_net_tcp.size());
    const auto f = fields(proc_net_tcp.substr(at, end - at));
    at = end + 1;
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
    if (f.size() < 8 || f[3] != "0A") continue;
    const std::size_t colon = f[1].rfind(':');
    int local_port = 0;
    std::uint32_t uid = 0;
    // The table writes ports in hexadecimal: "0100007F:238C" is port 9100.
    if (colon == std::string_view::npos || !parse(f[1].substr(colon + 1), local_port, 16) || local_port != port) {
      continue;
    }
    if (parse(f[7], uid, 10)) uids.push_back(uid);
  }
  return uids;
}

bool TrustedListenerUid(std::uint32_t uid, std::uint32_t self_uid, const std::string& user_name) {
  // With self_uid 1001, uid 1001 and uid 999 pass and uid 1000 does not.
  if (uid == self_uid || uid < 1000) return true;
  // systemd's dynamic users are made by the units that root set up, and
  // recycled: where the name resolves (nss-systemd), only the agent's own
  // unit counts.
  return uid >= 61184 && uid <= 65519 && (user_name.empty() || user_name == "quillbark-agent");
}

bool TrustedWinListeners(const std::vector<WinListener>& listeners, std::uint32_t service_pid_before,
                         std::uint32_t service_pid_after, const std::string& self_sid) {
  // A process id of 0 means that no service runs, so two zeros do not count as steady.
  const bool service_steady = service_pid_before != 0 && service_pid_before == service_pid_after;
  for (const WinListener& l : listeners) {
    if (service_steady && l.pid == service_pid_before) continue;
    if (l.user_sid == "S-1-5-18") continue;
    // Two SIDs that could not be read are both empty and must not pass as the same user.
    if (!l.user_sid.empty() && l.user_sid == self_sid) continue;
    return false;
  }
  return true;
}

Error ForeignListener(const std::string& addr) { return Errorf("ander programma op %s; geen Quillbark-service", addr); }

}  // namespace qb::panel
