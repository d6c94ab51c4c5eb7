// Who may be taken for the agent service at a panel address: the rules as
// tables, on both platforms.
#include "core/panel/listener_trust.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qb::panel {
namespace {

using ::testing::ElementsAre;

TEST(ListenerTrustTest, ListenersFromProcNetTcp) {
  // Port 17717 is 0x4535; state 0A is a listening socket.
  const std::string tcp =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:4535 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 1234 1 0\n"
      "   1: 00000000:4535 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1235 1 0\n"
      "   2: 0100007F:4535 0100007F:9C40 01 00000000:00000000 00:00000000 00000000   777        0 1236 1 0\n"
      "   3: 0100007F:4536 00000000:0000 0A 00000000:00000000 00:00000000 00000000   555        0 1237 1 0\n"
      "kapot\n";
  EXPECT_THAT(ListenerUids(tcp, 17717), ElementsAre(1001U, 0U));
  const std::string tcp6 =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
      "tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000000000000000000001000000:4535 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000 62000        0 99 1 0\n";
  EXPECT_THAT(ListenerUids(tcp6, 17717), ElementsAre(62000U));
  EXPECT_TRUE(ListenerUids("", 17717).empty());
  EXPECT_EQ(AddressPort("127.0.0.1:17717"), 17717);
  EXPECT_EQ(AddressPort("[::1]:80"), 80);
  EXPECT_EQ(AddressPort("127.0.0.1:99999"), std::nullopt);
  EXPECT_EQ(AddressPort("off"), std::nullopt);
}

TEST(ListenerTrustTest, TrustedOwners) {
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
  const struct {
    const char* what;
    std::vector<WinListener> listeners;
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
  EXPECT_EQ(ForeignListener("127.0.0.1:17717").Message(), "ander programma op 127.0.0.1:17717; geen Quillbark-service");
}

}  // namespace
}  // namespace qb::panel
