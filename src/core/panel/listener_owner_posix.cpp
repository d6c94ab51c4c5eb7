// The owners of the sockets from /proc/net/tcp and tcp6, and of one
// connection's other end from the kernel's socket diagnostics (netlink).
#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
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

// The sockets of both tables, owned by their uid. A dual-stack socket's
// connection from IPv4 is in tcp6, the other end in tcp.
Result<std::vector<TcpSocket>> sockets() {
  std::vector<TcpSocket> all;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    auto text = os::ReadFile(table);
    if (!text) {
      if (errors::Is(text.error(), os::ErrNotExist())) continue;  // no IPv6
      return Fail(text.error());
    }
    const auto found = ProcNetTcp(*text);
    all.insert(all.end(), found.begin(), found.end());
  }
  return all;
}

// What the kernel says of the one socket with these local and remote ends
// (sock_diag looks it up by them): its state and uid. Nullopt when it says
// nothing: no such socket, or no socket diagnostics in this kernel.
struct Diagnosed {
  int state = 0;
  std::uint32_t uid = 0;
};
std::optional<Diagnosed> diagnose(const SocketEnd& local, const SocketEnd& remote) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct {
    nlmsghdr header;
    inet_diag_req_v2 req;
  } msg{};
  msg.header.nlmsg_len = sizeof msg;
  msg.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.header.nlmsg_flags = NLM_F_REQUEST;
  msg.header.nlmsg_seq = 1;
  const bool v4 = IsV4(local) && IsV4(remote);
  msg.req.sdiag_family = v4 ? AF_INET : AF_INET6;
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = ~0U;
  msg.req.id.idiag_sport = htons(static_cast<std::uint16_t>(local.port));
  msg.req.id.idiag_dport = htons(static_cast<std::uint16_t>(remote.port));
  const std::size_t offset = v4 ? 12 : 0;
  std::memcpy(msg.req.id.idiag_src, local.ip.data() + offset, 16 - offset);
  std::memcpy(msg.req.id.idiag_dst, remote.ip.data() + offset, 16 - offset);
  msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &msg, sizeof msg, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof msg)) {
    return std::nullopt;
  }
  // The kernel answers at once, with one message: the socket or an error.
  alignas(nlmsghdr) unsigned char buf[8192];
  const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
  nlmsghdr answer{};
  if (got < static_cast<ssize_t>(sizeof answer)) return std::nullopt;
  std::memcpy(&answer, buf, sizeof answer);
  inet_diag_msg found{};
  if (answer.nlmsg_type != SOCK_DIAG_BY_FAMILY || answer.nlmsg_len > static_cast<std::size_t>(got) ||
      answer.nlmsg_len < NLMSG_HDRLEN + sizeof found) {
    return std::nullopt;
  }
  std::memcpy(&found, buf + NLMSG_HDRLEN, sizeof found);
  return Diagnosed{found.idiag_state, found.idiag_uid};
}

bool trusted(std::uint32_t uid) {
  return TrustedListenerUid(uid, static_cast<std::uint32_t>(::geteuid()), userName(uid));
}

}  // namespace

Result<void> CheckListener(const std::string& addr) {
  if (!AddressPort(addr)) return Fail(ForeignListener(addr));
  auto all = sockets();
  if (!all) return Fail(all.error());
  for (const SocketEnd& target : PanelTargets(addr)) {
    for (const std::uint32_t uid : ReachingListeners(*all, target)) {
      if (!trusted(uid)) return Fail(ForeignListener(addr));
    }
  }
  return {};
}

// The socket whose ends are ours swapped is the other end of this very
// connection: while ours is open, no other socket can have those four, so
// what the kernel says of it cannot be about a listener that came later.
// Socket diagnostics look it up by its ends at once; a kernel may have
// none, and then /proc/net/tcp tells. The kernel writes that table in
// pieces, one read at a time, and a socket that moves within it meanwhile
// may be missed: not found is read again. Where the kernel gives uid 0 for
// a connection that its listener has not accepted yet, the listener
// answers for it (ConnectionOwners).
Result<void> CheckConnection(const std::string& addr, const SocketEnd& local, const SocketEnd& remote) {
  const bool root = ::geteuid() == 0;
  const auto judge = [&](const std::vector<std::uint32_t>& owners) -> Result<void> {
    if (owners.empty()) return Fail(ForeignListener(addr));
    for (const std::uint32_t uid : owners) {
      if (!trusted(uid)) return Fail(ForeignListener(addr));
    }
    return {};
  };
  std::optional<std::uint32_t> peer;
  if (const auto d = diagnose(remote, local); d && d->state == TCP_ESTABLISHED) peer = d->uid;
  if (peer && (*peer != 0 || root)) return judge({*peer});
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto all = sockets();
    if (!all) return Fail(all.error());
    const std::optional<std::uint32_t> uid = peer ? peer : PeerOwner(*all, local, remote);
    if (uid) return judge(ConnectionOwners(*uid, root, *all, remote));
  }
  return Fail(ForeignListener(addr));
}

bool AgentServiceInstalled() {
  std::error_code ec;
  // With ec a failed check gives false instead of an exception.
  return std::filesystem::exists("/etc/systemd/system/multi-user.target.wants/quillbark-agent.service", ec);
}

}  // namespace qb::panel
