// A print server whose certificate names another host: every exchange fails
// its TLS check, and the agent backs off and keeps trying without ever
// talking to it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent_harness.h"
#include "support/eventually.h"
#include "support/tls_server_posix.h"

namespace qb {
namespace {

using test::AgentHarness;
using test::LogCapture;
using test::TestPKI;
using test::TLSServer;
using namespace std::chrono_literals;

class TLSFaultTest : public AgentHarness {};

TEST_F(TLSFaultTest, AServerWithAnotherNameIsNeverTalkedTo) {
  TestPKI pki;
  ASSERT_TRUE(pki.ok()) << "openssl is needed to make the test certificates";
  TLSServer server(pki);
  ASSERT_GT(server.port(), 0) << "openssl s_server did not start";
  SignIn();
  // The certificate names 127.0.0.1, trusted through the test CA.
  ASSERT_TRUE(store_->Update([&](Config& c) { c.ServerURL = "https://localhost:" + std::to_string(server.port()); }));
  store_->Changed().TryTake();
  AgentOptions options = Options();
  options.transport = http::NewTransport({.extra_ca_file = pki.Path("ca.pem")});
  Start(std::move(options));
  (void)test::Eventually([this] { return waits_->Backoffs().size() >= 4; });
  const std::vector<Duration> backoffs = waits_->Backoffs();
  ASSERT_GE(backoffs.size(), 4U);
  EXPECT_THAT(std::vector<Duration>(backoffs.begin(), backoffs.begin() + 4), ::testing::ElementsAre(1s, 2s, 4s, 8s));
  const LiveStatus status = agent_->status();
  EXPECT_FALSE(status.Connected);
  EXPECT_THAT(status.LastError, ::testing::HasSubstr("https://localhost:"));
  EXPECT_EQ(LogCapture::Count("verbonden met "), 0);
  Stop();
}

}  // namespace
}  // namespace qb
