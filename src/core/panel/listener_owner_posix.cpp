// The owners of the listening sockets from /proc/net/tcp and tcp6.
#include <pwd.h>
#include <unistd.h>

#include <filesystem>

#include "base/os.h"
#include "core/panel/listener_trust.h"

namespace qb::panel {
namespace {

// Empty both when the lookup fails and when the uid has no entry; TrustedListenerUid takes that as
// a name that does not resolve.
std::string userName(std::uint32_t uid) {
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(uid, &pw, buf, sizeof buf, &found) != 0 || found == nullptr) return {};
  return found->pw_name;
}

}  // namespace

Result<void> CheckListener(const std::string& addr) {
  const auto port = AddressPort(addr);
  if (!port) return Fail(ForeignListener(addr));
  const auto self = static_cast<std::uint32_t>(::geteuid());
  // Both tables count, as an IPv6 socket on every address can take IPv4 connections too. One owner
  // that is not trusted refuses the whole address.
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    auto text = os::ReadFile(table);
    if (!text) {
      if (errors::Is(text.error(), os::ErrNotExist())) continue;  // no IPv6
      return Fail(text.error());
    }
    for (const std::uint32_t uid : ListenerUids(*text, *port)) {
      if (!TrustedListenerUid(uid, self, userName(uid))) return Fail(ForeignListener(addr));
    }
  }
  return {};
}

bool AgentServiceInstalled() {
  std::error_code ec;
  // With ec a failed check gives false instead of an exception.
  return std::filesystem::exists("/etc/systemd/system/multi-user.target.wants/quillbark-agent.service", ec);
}

}  // namespace qb::panel
