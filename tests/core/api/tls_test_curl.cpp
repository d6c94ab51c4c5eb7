// TLS through the libcurl backend against an "openssl s_server" with a
// certificate from a private test CA: refused by the system's trust store,
// accepted once the test CA is the trusted bundle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/api/client.h"
#include "core/api/http_transport.h"
#include "support/result_matchers.h"
#include "support/tls_server_posix.h"

namespace qb::http {
namespace {

using test::HasKind;
using test::IsOk;
using test::MessageHas;
using test::TestPKI;
using test::TLSServer;
using ::testing::Field;

// Gives each test a CA, a certificate and a running server of its own. pki_ must stay declared
// before server_: members are built in that order and the server is made from the PKI, and they
// are destroyed in reverse.
class TLSTest : public ::testing::Test {
 protected:
  // The PKI is checked first, so that a missing openssl is reported as such and not as a server
  // that did not start. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(pki_.ok()) << "openssl is needed to make the test certificates";
    ASSERT_GT(server_.port(), 0) << "openssl s_server did not start";
  }
  Result<Response> Get(const TransportOptions& options) {
    auto transport = NewTransport(options);
    Request req{.method = "GET",
                .url = "https://127.0.0.1:" + std::to_string(server_.port()) + "/",
                .headers = {},
                .body = std::nullopt,
                .timeout = std::chrono::seconds(30)};
    return Send(*transport, Context::Background(), req);
  }

  TestPKI pki_;
  TLSServer server_{pki_};
};

TEST_F(TLSTest, AnUntrustedCertificateIsRefused) {
  // With empty options no extra CA file is named, so nothing vouches for the test CA.
  auto resp = Get({});
  EXPECT_THAT(resp, HasKind<TransportError>(Field(&TransportError::kind, TransportError::Kind::kTls)));
  EXPECT_THAT(resp, HasKind<TransportError>(Field(&TransportError::detail, TransportError::Detail::kCertificate)));
  EXPECT_THAT(resp, MessageHas(": certificaat van de server niet vertrouwd ("));
}

TEST_F(TLSTest, TheSameExchangeSucceedsWithTheCATrusted) {
  auto resp = Get({.extra_ca_file = pki_.Path("ca.pem")});
  ASSERT_THAT(resp, IsOk());
  EXPECT_EQ(resp->status, 200);
}

TEST_F(TLSTest, TheHostNameIsChecked) {
  // The certificate names 127.0.0.1, not localhost.
  auto transport = NewTransport({.extra_ca_file = pki_.Path("ca.pem")});
  // The CA is trusted here and the server is the same one, which leaves the host name as the only
  // reason to refuse. That mismatch gives the same kind, detail and text as an unknown CA.
  Request req{.method = "GET",
              .url = "https://localhost:" + std::to_string(server_.port()) + "/",
              .headers = {},
              .body = std::nullopt,
              .timeout = std::chrono::seconds(30)};
  auto resp = Send(*transport, Context::Background(), req);
  EXPECT_THAT(resp, HasKind<TransportError>(Field(&TransportError::kind, TransportError::Kind::kTls)));
  EXPECT_THAT(resp, HasKind<TransportError>(Field(&TransportError::detail, TransportError::Detail::kCertificate)));
  EXPECT_THAT(resp, MessageHas(": certificaat van de server niet vertrouwd ("));
}

}  // namespace
}  // namespace qb::http
