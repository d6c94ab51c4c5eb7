/*
 * Tables of host spellings and addresses, each with the answer expected from IsLoopbackHost,
 * IsAnyHost and HostOf.
 */
#include "base/loopback.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

TEST(LoopbackTest, HostsThatReachThisComputer) {
  struct Case {
    const char* host;
    bool loopback;
    bool any;
  } cases[] = {
      {"127.0.0.1", true, false},
      {"127.0.0.2", true, false},
      {"127.255.1.9", true, false},
      {"127.1", true, false},
      {"0x7f.0.0.1", true, false},
      {"0177.0.0.1", true, false},
      {"2130706433", true, false},
      {"localhost", true, false},
      {"LocalHost.", true, false},
      {"kassa.localhost", true, false},
      {"::1", true, false},
      {"[::1]", true, false},
      {"0:0:0:0:0:0:0:1", true, false},
      {"::ffff:127.0.0.1", true, false},
      {"0.0.0.0", false, true},
      {"0", false, true},
      {"::", false, true},
      {"[::]", false, true},
      {"10.0.0.7", false, false},
      {"128.0.0.1", false, false},
      {"192.168.1.20", false, false},
      {"fe80::1", false, false},
      {"::ffff:10.0.0.7", false, false},
      {"printer.local", false, false},
      {"localhost.example.nl", false, false},
      {"127.0.0.1.example.nl", false, false},
      {"127.0.0.256", false, false},
      {"", false, false},
      {"[", false, false},
      {"08.0.0.1", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(IsLoopbackHost(c.host), c.loopback);
    EXPECT_EQ(IsAnyHost(c.host), c.any);
  }
}

// Brackets stay on the host. A bare ::1 has to come back whole, not cut at its last colon, and an
// address with just a port gives an empty host.
TEST(LoopbackTest, HostOfAnAddress) {
  struct Case {
    const char* addr;
    const char* host;
  } cases[] = {
      {"127.0.0.1:17717", "127.0.0.1"},
      {"[::1]:17717", "[::1]"},
      {"localhost:80", "localhost"},
      {"0.0.0.0", "0.0.0.0"},
      {"::1", "::1"},
      {":17717", ""},
      {"[::1]", "[::1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    EXPECT_EQ(HostOf(c.addr), c.host);
  }
}

}  // namespace
}  // namespace qb
