// A refused connection through WinHTTP, which has one error for a refused
// and an unreachable server alike (ERROR_WINHTTP_CANNOT_CONNECT).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/api/http_transport.h"
#include "support/fake_print_server.h"

namespace qb::http {
namespace {

TEST(RefusedConnection, ReadsInDutch) {
  int port = 0;
  {
    test::FakePrintServer gone;
    port = gone.Port();
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/agent/hello";
  const auto transport = NewTransport();
  auto resp =
      Send(*transport, Context::Background(),
           Request{.method = "POST", .url = url, .headers = {}, .body = "{}", .timeout = std::chrono::seconds(30)});
  ASSERT_FALSE(resp);
  const auto* failure = errors::As<TransportError>(resp.error());
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->kind, TransportError::Kind::kConnect);
  // The system's text (in its language) and the code, or the code alone
  // where the system has no text for it.
  EXPECT_THAT(resp.error().Message(), ::testing::StartsWith("POST \"" + url + "\": geen verbinding mogelijk ("));
  EXPECT_THAT(resp.error().Message(), ::testing::HasSubstr("12029"));
  EXPECT_THAT(resp.error().Message(), ::testing::EndsWith(")"));
}

}  // namespace
}  // namespace qb::http
