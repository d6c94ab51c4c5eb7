// A refused connection through libcurl: the system's refusal names the
// cause.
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
  EXPECT_EQ(failure->detail, TransportError::Detail::kRefused);
  // libcurl's own text follows in brackets: "Failed to connect to 127.0.0.1
  // port N after 0 ms: Couldn't connect to server".
  EXPECT_THAT(resp.error().Message(),
              ::testing::StartsWith("POST \"" + url + "\": verbinding geweigerd (Failed to connect to 127.0.0.1 port " +
                                    std::to_string(port) + " "));
  EXPECT_THAT(resp.error().Message(), ::testing::EndsWith(")"));
}

}  // namespace
}  // namespace qb::http
