// The private origin of the app-mode window: the secret and cookie flow, the
// Host check and the rules for everything but GET.
#include "desktop/private_origin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "core/panel/client.h"

namespace qb::desktop {
namespace {

using namespace std::chrono_literals;

// As long as the secret NewSecret makes in the second test, so the row with 64 times 'b' differs
// in content alone and the row with "a" in length as well.
const std::string kSecret(64, 'a');

// Calls the guarded handler directly, without a socket, once for each row. The rows differ from an
// accepted request in one respect where they can, so a refusal points at the rule that caused it.
TEST(PrivateOriginTest, OnlyTheWindowWithTheCookieGetsIn) {
  int reached = 0;
  PrivateOrigin origin(
      [&reached](const panel::Request& req) {
        // Counts the requests that get past the guard to the backend; the status alone would not
        // show that a refused request stayed away from it.
        ++reached;
        return panel::writeText(200, req.method + " " + req.target);
      },
      kSecret);
  const panel::Handler guarded = origin.Handler(4321);
  EXPECT_EQ(origin.FirstAddress(4321), "http://127.0.0.1:4321/?launch=" + kSecret);

  const std::string cookie = "quillbark_session=" + kSecret;
  const struct {
    const char* name;
    std::string method;
    std::string target;
    panel::Headers headers;
    // The expected status; 303 also turns on the check of the redirect and cookie headers below.
    int status;
  } cases[] = {
      {"the launch address", "GET", "/?launch=" + kSecret, {{"Host", "127.0.0.1:4321"}}, 303},
      {"a wrong secret", "GET", "/?launch=" + std::string(64, 'b'), {{"Host", "127.0.0.1:4321"}}, 403},
      {"a short secret", "GET", "/?launch=a", {{"Host", "127.0.0.1:4321"}}, 403},
      {"the launch at another Host", "GET", "/?launch=" + kSecret, {{"Host", "localhost:4321"}}, 403},
      {"no cookie", "GET", "/", {{"Host", "127.0.0.1:4321"}}, 403},
      {"a wrong cookie", "GET", "/", {{"Host", "127.0.0.1:4321"}, {"Cookie", "quillbark_session=x"}}, 403},
      {"the cookie", "GET", "/", {{"Host", "127.0.0.1:4321"}, {"Cookie", "a=1; " + cookie}}, 200},
      {"the cookie at another Host", "GET", "/", {{"Host", "127.0.0.1:80"}, {"Cookie", cookie}}, 403},
      {"a POST without the header",
       "POST",
       "/desktop/autostart",
       {{"Host", "127.0.0.1:4321"}, {"Cookie", cookie}},
       403},
      {"a POST from elsewhere",
       "POST",
       "/desktop/autostart",
       {{"Host", "127.0.0.1:4321"}, {"Cookie", cookie}, {"X-Quillbark", "1"}, {"Origin", "http://127.0.0.1:8080"}},
       403},
      {"a POST from the window",
       "POST",
       "/desktop/autostart",
       {{"Host", "127.0.0.1:4321"}, {"Cookie", cookie}, {"X-Quillbark", "1"}, {"Origin", "http://127.0.0.1:4321"}},
       200},
      {"a POST without Origin",
       "POST",
       "/api/logout",
       {{"Host", "127.0.0.1:4321"}, {"Cookie", cookie}, {"X-Quillbark", "1"}},
       200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    panel::Request req;
    req.method = c.method;
    req.target = c.target;
    req.headers = c.headers;
    const panel::Answer a = guarded(req);
    EXPECT_EQ(a.status, c.status);
    if (c.status == 303) {
      EXPECT_EQ(a.Header("Location"), std::optional<std::string>("/"));
      // Compared as a whole, so a dropped or added cookie attribute fails the test too.
      EXPECT_EQ(a.Header("Set-Cookie"), cookie + "; Path=/; HttpOnly; SameSite=Strict");
    }
  }
  // The three rows that expect 200. The launch itself is answered by the guard, so it doesn't
  // count.
  EXPECT_EQ(reached, 3);
}

TEST(PrivateOriginTest, ServedOnAPortOfItsOwn) {
  auto secret = NewSecret();
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->size(), 64U);
  PrivateOrigin origin([](const panel::Request&) { return panel::writeText(200, "paneel"); }, *secret);
  // Carries the port from the serving thread to the test; get() below blocks until the callback
  // has set it.
  std::promise<int> port;
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto serving = std::async(std::launch::async, [&, c = ctx] {
    return ServePrivateOrigin(c, origin, [&port](int p) { port.set_value(p); });
  });
  const int p = port.get_future().get();
  const std::string addr = "127.0.0.1:" + std::to_string(p);

  panel::Request launch;
  launch.method = "GET";
  // Cuts the scheme and address off and leaves the target: for port 4321 that drops 7 + 14
  // characters and keeps "/?launch=" with the secret.
  launch.target = origin.FirstAddress(p).substr(("http://" + addr).size());
  auto first = panel::Exchange(Context::Background(), addr, launch, 5s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 303);
  const std::string cookie = first->Header("Set-Cookie").value_or("");
  panel::Request page;
  page.method = "GET";
  page.target = "/";
  EXPECT_EQ(panel::Exchange(Context::Background(), addr, page, 5s)->status, 403);
  // Only the name=value pair before the first ';' goes back, as a browser would send it; the
  // attributes stay behind.
  page.headers = {{"Cookie", cookie.substr(0, cookie.find(';'))}};
  EXPECT_EQ(panel::Exchange(Context::Background(), addr, page, 5s)->body, "paneel\n");
  // Must come before serving.get(), which waits for the server to return; a server stopped this
  // way has to report success.
  cancel();
  EXPECT_TRUE(serving.get());
}

}  // namespace
}  // namespace qb::desktop
