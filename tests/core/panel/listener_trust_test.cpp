// Who may be taken for the agent service at a panel address: the rules as
// tables, on both platforms.
#include "core/panel/listener_trust.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qb::panel {
namespace {

using ::testing::ElementsAre;

SocketEnd V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, int port) {
  const std::array<std::uint8_t, 4> ip = {a, b, c, d};
  return EndOf(ip, port);
}
// An IPv6 address whose last byte is last, the others zero (:: or ::1).
SocketEnd V6(std::uint8_t last, int port) {
  std::array<std::uint8_t, 16> ip{};
  ip[15] = last;
  return EndOf(ip, port);
}

// The remote end stays empty, as a listening socket has no other side.
TcpSocket Listening(SocketEnd at, std::uint32_t owner) { return {at, {}, TcpState::kListen, owner}; }

TEST(ListenerTrustTest, SocketsFromProcNetTcp) {
  // As a little-endian machine prints them: port 17717 is 0x4535, state 0A
  // a listening socket, 01 an established one, 03 one being accepted.
  const std::string tcp =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:4535 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 1234 1 0\n"
      "   1: 0200007F:4535 0100007F:9C40 01 00000000:00000000 00:00000000 00000000   777        0 1236 1 0\n"
      "   2: 0100007F:4535 0100007F:9C41 03 00000000:00000000 00:00000000 00000000   555        0 0 1 0\n"
      "   3: 0100007F:4535 0100007F:9C42 06 00000000:00000000 00:00000000 00000000     0        0 0 1 0\n"
      "kapot\n";
  const auto v4 = ProcNetTcp(tcp);
  ASSERT_EQ(v4.size(), 4U);
  EXPECT_EQ(v4[0].local, V4(127, 0, 0, 1, 17717));
  EXPECT_EQ(v4[0].state, TcpState::kListen);
  EXPECT_EQ(v4[0].owner, 1001U);
  EXPECT_EQ(v4[1].local, V4(127, 0, 0, 2, 17717));
  EXPECT_EQ(v4[1].remote, V4(127, 0, 0, 1, 40000));
  EXPECT_EQ(v4[1].state, TcpState::kEstablished);
  EXPECT_EQ(v4[2].state, TcpState::kSynReceived);
  EXPECT_EQ(v4[3].state, TcpState::kOther);  // TIME_WAIT
  const std::string tcp6 =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
      "tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000000000000000000001000000:4535 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000 62000        0 99 1 0\n"
      "   1: 0000000000000000FFFF00000100007F:4535 0000000000000000FFFF00000100007F:9C40 01 00000000:00000000 "
      "00:00000000 00000000  1000        0 98 1 0\n";
  const auto v6 = ProcNetTcp(tcp6);
  ASSERT_EQ(v6.size(), 2U);
  EXPECT_EQ(v6[0].local, V6(1, 17717));
  EXPECT_EQ(v6[0].owner, 62000U);
  // A dual-stack socket's IPv4 connection, as the IPv4 table would name it.
  EXPECT_EQ(v6[1].local, V4(127, 0, 0, 1, 17717));
  EXPECT_EQ(v6[1].remote, V4(127, 0, 0, 1, 40000));
  EXPECT_TRUE(ProcNetTcp("").empty());
  EXPECT_EQ(AddressPort("127.0.0.1:17717"), 17717);
  EXPECT_EQ(AddressPort("[::1]:80"), 80);
  // 99999 is above 65535, the highest port, and "off" has no port at all; both give no value
  // rather than a port that is cut off.
  EXPECT_EQ(AddressPort("127.0.0.1:99999"), std::nullopt);
  EXPECT_EQ(AddressPort("off"), std::nullopt);
}

TEST(ListenerTrustTest, LinesThatAreNoSocketArePassedOver) {
  // One flaw a line: a negative port, port 10000 in hex (65536, one too high), a negative uid, a
  // line that ends before its uid, and an address of seven digits. The last line is sound: FFFF is
  // the highest port, and a missing line feed at the end of the text does no harm.
  const std::string tcp =
      "   0: 0100007F:-1 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 1 1 0\n"
      "   1: 0100007F:10000 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 1 1 0\n"
      "   2: 0100007F:4535 00000000:0000 0A 00000000:00000000 00:00000000 00000000  -1        0 1 1 0\n"
      "   3: 0100007F:4535 00000000:0000 0A\n"
      "   4: 100007F:4535 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 1 1 0\n"
      "   5: 0100007F:FFFF 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 1 1 0";
  const auto sockets = ProcNetTcp(tcp);
  ASSERT_EQ(sockets.size(), 1U);
  EXPECT_EQ(sockets[0].local, V4(127, 0, 0, 1, 65535));
  EXPECT_EQ(sockets[0].owner, 1001U);
}

TEST(ListenerTrustTest, WhereAConnectionToThePanelAddressGoes) {
  EXPECT_THAT(PanelTargets("127.0.0.1:17717"), ElementsAre(V4(127, 0, 0, 1, 17717)));
  EXPECT_THAT(PanelTargets("[::1]:17717"), ElementsAre(V6(1, 17717)));
  // The client connects to loopback for a server on every address.
  EXPECT_THAT(PanelTargets("0.0.0.0:80"), ElementsAre(V4(127, 0, 0, 1, 80)));
  EXPECT_THAT(PanelTargets("[::]:80"), ElementsAre(V4(127, 0, 0, 1, 80)));
  EXPECT_THAT(PanelTargets(":80"), ElementsAre(V4(127, 0, 0, 1, 80)));
  EXPECT_TRUE(PanelTargets("off").empty());
  // Nothing can be reached at port 0, so it counts as no address, like "off".
  EXPECT_TRUE(PanelTargets("127.0.0.1:0").empty());
}

TEST(ListenerTrustTest, TheListenersAConnectionCanReach) {
  constexpr int kPort = 17717;
  const SocketEnd loop = V4(127, 0, 0, 1, kPort);
  const SocketEnd other_loop = V4(127, 0, 0, 2, kPort);
  const SocketEnd any4 = V4(0, 0, 0, 0, kPort);
  const SocketEnd any6 = V6(0, kPort);
  const SocketEnd loop6 = V6(1, kPort);
  // The closest match wins. For an IPv4 target that is the exact address, then the IPv4 wildcard,
  // then the IPv6 wildcard, which may be dual-stack; for an IPv6 target the exact address, then
  // the IPv6 wildcard, and never an IPv4 listener. Lower ranks are left out once a higher one has
  // a match.
  const struct {
    const char* what;
    std::vector<TcpSocket> sockets;
    SocketEnd target;
    // All owners of the winning rank in the order of the sockets: two listeners at the very
    // address give {1, 2}, so that a second one cannot stay unseen.
    std::vector<std::uint32_t> owners;
  } cases[] = {
      {"the address itself", {Listening(loop, 1)}, loop, {1}},
      {"another loopback address", {Listening(other_loop, 2)}, loop, {}},
      {"another loopback address beside the address", {Listening(loop, 1), Listening(other_loop, 2)}, loop, {1}},
      {"another port", {Listening(V4(127, 0, 0, 1, kPort + 1), 2)}, loop, {}},
      {"the IPv4 wildcard", {Listening(any4, 2)}, loop, {2}},
      {"the address before the IPv4 wildcard", {Listening(loop, 1), Listening(any4, 2)}, loop, {1}},
      {"a dual-stack IPv6 wildcard", {Listening(any6, 2)}, loop, {2}},
      {"an IPv6-only wildcard beside the address", {Listening(loop, 1), Listening(any6, 2)}, loop, {1}},
      {"an IPv6-only wildcard beside the IPv4 wildcard", {Listening(any4, 1), Listening(any6, 2)}, loop, {1}},
      {"every one at the address", {Listening(loop, 1), Listening(loop, 2)}, loop, {1, 2}},
      {"an established connection is no listener",
       {{loop, V4(127, 0, 0, 1, 40000), TcpState::kEstablished, 2}},
       loop,
       {}},
      {"IPv6: the address itself", {Listening(loop6, 1), Listening(any6, 2)}, loop6, {1}},
      {"IPv6: the IPv6 wildcard", {Listening(any6, 2)}, loop6, {2}},
      {"IPv6: no IPv4 listener", {Listening(any4, 2), Listening(loop, 2)}, loop6, {}},
      {"nothing listens", {}, loop, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ReachingListeners(c.sockets, c.target), c.owners);
  }
}

// A kernel that says uid 0 of a connection not yet accepted: the listener
// that holds it answers, unless the caller is root (then 0 is root).
TEST(ListenerTrustTest, WhoAnswersForAnOwnerOfZero) {
  const SocketEnd panel = V4(127, 0, 0, 1, 17717);
  // The panel's address held by uid 1001, an account that is neither the caller's nor root.
  const std::vector<TcpSocket> other_account = {Listening(panel, 1001)};
  const struct {
    const char* what;
    // The uid reported for the connection. Other than 0 it is the answer by itself, and the
    // listeners are not consulted.
    std::uint32_t peer;
    bool root;
    std::vector<TcpSocket> sockets;
    // Empty when a 0 cannot be explained by any listener. With several listeners the ranking of
    // ReachingListeners holds: the exact address of uid 1000 goes before the wildcard of 1001.
    std::vector<std::uint32_t> owners;
  } cases[] = {
      {"a uid of its own", 1000, false, other_account, {1000}},
      {"0 for a caller that is not root", 0, false, other_account, {1001}},
      {"0 for root", 0, true, other_account, {0}},
      {"0 and no listener left", 0, false, {}, {}},
      {"0 beside a wildcard of another account",
       0,
       false,
       {Listening(V4(0, 0, 0, 0, 17717), 1001), Listening(panel, 1000)},
       {1000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ConnectionOwners(c.peer, c.root, c.sockets, panel), c.owners);
  }
}

TEST(ListenerTrustTest, TheOtherEndOfTheConnection) {
  // The connection as the client sees it, from port 40000 to 17717. The row looked for is its
  // mirror image, with the panel as local and our end as remote; both ends must match, since port
  // 17717 alone also fits the listener and other clients.
  const SocketEnd ours = V4(127, 0, 0, 1, 40000);
  const SocketEnd panel = V4(127, 0, 0, 1, 17717);
  const struct {
    const char* what;
    std::vector<TcpSocket> sockets;
    // No value where no row fits. The closing row carries owner 0, and accepting it would name uid
    // 0 as the other end.
    std::optional<std::uint32_t> owner;
  } cases[] = {
      {"established", {{panel, ours, TcpState::kEstablished, 7}}, 7},
      {"being accepted", {{panel, ours, TcpState::kSynReceived, 7}}, 7},
      {"our own end is not the other", {{ours, panel, TcpState::kEstablished, 1}}, std::nullopt},
      {"closing", {{panel, ours, TcpState::kOther, 0}}, std::nullopt},
      // A listener that came later is at the port, but not our connection's
      // other end; nor is another connection to the panel.
      {"only other sockets at the port",
       {Listening(panel, 1), {panel, V4(127, 0, 0, 1, 40001), TcpState::kEstablished, 1}},
       std::nullopt},
      {"beside them", {Listening(panel, 1), {panel, ours, TcpState::kEstablished, 7}}, 7},
      {"nothing", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PeerOwner(c.sockets, ours, panel), c.owner);
  }
}

TEST(ListenerTrustTest, TrustedOwners) {
  // The caller's own uid is 1000 in every case. From 61184 to 65519 a uid passes under the
  // service's name or with no name at all, but not under another name. Outside that range the name
  // does not help: 60000 and 65520 are refused although they are called quillbark-agent.
  const struct {
    std::uint32_t uid;
    std::string name;
    bool trusted;
  } cases[] = {
      {0, "root", true},
      {999, "systemd-network", true},
      {1000, "kassa", true},  // the user itself
      {1001, "personeel", false},
      {61184, "quillbark-agent", true},
      {65519, "quillbark-agent", true},
      {62000, "other-unit", false},
      {62000, "", true},  // no nss-systemd to name it
      {65520, "quillbark-agent", false},
      {60000, "quillbark-agent", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uid);
    EXPECT_EQ(TrustedListenerUid(c.uid, 1000, c.name), c.trusted);
  }
}

TEST(ListenerTrustTest, WindowsListeners) {
  const std::string self = "S-1-5-21-1-2-3-1001";
  const std::string other = "S-1-5-21-1-2-3-1002";
  // Each listener is a process id and its owner's SID, empty when that could not be read. Every
  // one of them has to pass, by its owner or as the service's process, so one foreign listener
  // spoils the result and an empty list passes.
  const struct {
    const char* what;
    std::vector<WinListener> listeners;
    // The service's process id as read before and after the listeners were looked up, 0 for no
    // running service. A listener passes as the service only if both readings name it: with 4242
    // before and 5000 after, the id may meanwhile belong to another process.
    std::uint32_t before;
    std::uint32_t after;
    bool trusted;
  } cases[] = {
      {"the service's process", {{4242, ""}}, 4242, 4242, true},
      {"LocalSystem", {{500, "S-1-5-18"}}, 0, 0, true},
      {"the user itself", {{600, self}}, 0, 0, true},
      {"another account", {{700, other}}, 0, 0, false},
      {"the service stopped meanwhile", {{4242, other}}, 4242, 0, false},
      {"the service's pid was taken over", {{4242, other}}, 4242, 5000, false},
      {"no service, owner unreadable", {{4242, ""}}, 0, 0, false},
      {"one of two is foreign", {{4242, ""}, {700, other}}, 4242, 4242, false},
      {"nothing listens", {}, 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TrustedWinListeners(c.listeners, c.before, c.after, self), c.trusted);
  }
  const Error foreign = ForeignListener("127.0.0.1:17717");
  EXPECT_EQ(foreign.Message(), "ander programma op 127.0.0.1:17717; geen Quillbark-service");
  // The error carries a ForeignListenerAt besides its text, so callers can recognise the case and
  // get the address without parsing the message.
  ASSERT_NE(errors::As<ForeignListenerAt>(foreign), nullptr);
  EXPECT_EQ(errors::As<ForeignListenerAt>(foreign)->addr, "127.0.0.1:17717");
}

}  // namespace
}  // namespace qb::panel
