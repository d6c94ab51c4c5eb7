#include "core/api/http_transport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/api/winhttp_failure.h"
#include "support/fake_print_server.h"
#include "support/result_matchers.h"

namespace qb::http {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test::ErrorIs;
using test::FakePrintServer;
using test::HasKind;
using test::IsOk;
using test::MessageHas;
using test::Reply;
using ::testing::Field;
using ::testing::Not;

class TransportTest : public ::testing::Test {
 protected:
  Result<Response> Get(const std::string& url, Headers headers = {}, Duration timeout = seconds(30)) {
    Request req{.method = "GET", .url = url, .headers = std::move(headers), .body = std::nullopt, .timeout = timeout};
    return Send(*transport_, ctx_, req);
  }

  FakePrintServer server_;
  std::shared_ptr<Transport> transport_ = NewTransport();
  Context ctx_ = Context::Background();
};

TEST_F(TransportTest, StatusHeadersAndBody) {
  server_.Handle("/a", Reply(201, "hallo", {{"X-Answer", "ja"}}));
  auto resp = Get(server_.URL() + "/a", {{"X-Question", "nee"}});
  ASSERT_THAT(resp, IsOk());
  EXPECT_EQ(resp->status, 201);
  EXPECT_EQ(resp->body, "hallo");
  EXPECT_EQ(resp->Header("x-answer"), "ja");
  EXPECT_EQ(server_.Requests().at(0).Header("X-Question"), "nee");
}

TEST_F(TransportTest, PostCarriesTheBodyBytesUnchanged) {
  server_.Handle("/p", Reply(204));
  std::string body("a\0b\xff", 4);
  Request req{.method = "POST", .url = server_.URL() + "/p", .headers = {}, .body = body, .timeout = seconds(30)};
  auto resp = Send(*transport_, ctx_, req);
  ASSERT_THAT(resp, IsOk());
  EXPECT_EQ(resp->status, 204);
  auto got = server_.Requests().at(0);
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.body, body);
}

// A client's calls one after the other share one kept-alive connection.
TEST_F(TransportTest, CallsOneAfterTheOtherShareOneConnection) {
  server_.Handle("/api/agent/jobs/next", Reply(204));
  server_.Handle("/api/agent/jobs/1/result", Reply(200, "{}"));
  for (int i = 0; i < 100; ++i) {
    Request req{.method = i % 10 == 9 ? "POST" : "GET",
                .url = server_.URL() + (i % 10 == 9 ? "/api/agent/jobs/1/result" : "/api/agent/jobs/next"),
                .headers = {},
                .body = i % 10 == 9 ? std::optional<std::string>("{}") : std::nullopt,
                .timeout = seconds(30)};
    auto resp = Send(*transport_, ctx_, req);
    ASSERT_THAT(resp, IsOk());
  }
  EXPECT_EQ(server_.Requests().size(), 100U);
  EXPECT_EQ(server_.Connections(), 1U);
}

TEST_F(TransportTest, BodyIsCutAtTheCap) {
  server_.Handle("/big", Reply(200, std::string(kMaxBodyBytes + 1000, 'x')));
  auto resp = Get(server_.URL() + "/big");
  ASSERT_THAT(resp, IsOk());
  EXPECT_EQ(resp->body.size(), kMaxBodyBytes);
}

TEST_F(TransportTest, RedirectsAreFollowedWithTheRulesOfTheMethod) {
  const struct {
    int status;
    const char* method;
    bool body;
  } cases[] = {
      {301, "GET", false}, {302, "GET", false}, {303, "GET", false}, {307, "POST", true}, {308, "POST", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    FakePrintServer server;
    server.Handle("/from", Reply(c.status, "", {{"Location", "/to?x=1"}}));
    server.Handle("/to?x=1", Reply(200, "ok"));
    Request req{.method = "POST",
                .url = server.URL() + "/from",
                .headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer t"}},
                .body = "{}",
                .timeout = seconds(30)};
    auto resp = Send(*transport_, ctx_, req);
    ASSERT_THAT(resp, IsOk());
    EXPECT_EQ(resp->body, "ok");
    auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].method, c.method);
    EXPECT_EQ(reqs[1].body, c.body ? "{}" : "");
    EXPECT_EQ(reqs[1].Header("Content-Type").has_value(), c.body);
    EXPECT_EQ(reqs[1].Header("Authorization"), "Bearer t");  // same host
  }
}

TEST_F(TransportTest, AuthorizationStaysWithItsHost) {
  FakePrintServer other;
  other.Handle("/elsewhere", Reply(200, "ok"));
  // "localhost" names another host than "127.0.0.1", although both lead here.
  server_.Handle("/from",
                 Reply(307, "", {{"Location", "http://localhost:" + std::to_string(other.Port()) + "/elsewhere"}}));
  auto resp = Get(server_.URL() + "/from", {{"Authorization", "Bearer geheim"}, {"X-Keep", "1"}});
  ASSERT_THAT(resp, IsOk());
  auto reqs = other.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_FALSE(reqs[0].Header("Authorization").has_value());
  EXPECT_EQ(reqs[0].Header("X-Keep"), "1");
}

TEST_F(TransportTest, AtMostTenRedirects) {
  server_.Handle("/loop", Reply(302, "", {{"Location", "/loop"}}));
  auto resp = Get(server_.URL() + "/loop");
  EXPECT_THAT(resp, HasKind<TransportError>(Field(&TransportError::kind, TransportError::Kind::kRedirect)));
  EXPECT_EQ(server_.Requests().size(), static_cast<std::size_t>(kMaxRedirects + 1));
}

TEST_F(TransportTest, ARedirectWithoutLocationIsTheAnswer) {
  server_.Handle("/r", Reply(302, "geen adres"));
  auto resp = Get(server_.URL() + "/r");
  ASSERT_THAT(resp, IsOk());
  EXPECT_EQ(resp->status, 302);
}

// A backend that answers from a script: the rules for https addresses need
// no TLS server.
class ScriptedTransport final : public Transport {
 public:
  explicit ScriptedTransport(std::vector<Response> answers) : answers_(std::move(answers)) {}
  Result<Response> RoundTrip(const Context&, const Request& req) override {
    seen.push_back(req);
    Response r = answers_.front();
    answers_.erase(answers_.begin());
    return r;
  }
  std::vector<Request> seen;

 private:
  std::vector<Response> answers_;
};

Response Redirect(int status, std::string location) {
  return Response{.status = status, .headers = {{"Location", std::move(location)}}, .body = ""};
}

TEST(Redirects, NeverFromHttpsToHttp) {
  ScriptedTransport t({Redirect(302, "http://print.example/x")});
  Request req{.method = "GET", .url = "https://print.example/a", .headers = {}, .body = {}, .timeout = {}};
  auto resp = Send(t, Context::Background(), req);
  EXPECT_THAT(resp, HasKind<TransportError>(Field(&TransportError::kind, TransportError::Kind::kRedirect)));
  EXPECT_EQ(t.seen.size(), 1u);
}

TEST(Redirects, AuthorizationOnlyToTheSameHostAndPort) {
  const struct {
    const char* location;
    bool kept;
  } cases[] = {
      {"/b", true},
      {"https://PRINT.example:443/b", true},
      {"https://print.example:8443/b", false},
      {"https://cdn.example/b", false},
      {"https://user@print.example.evil/b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    ScriptedTransport t({Redirect(307, c.location), Response{.status = 200, .headers = {}, .body = "ok"}});
    Request req{.method = "POST",
                .url = "https://print.example/a",
                .headers = {{"Authorization", "Bearer t"}},
                .body = "{}",
                .timeout = {}};
    auto resp = Send(t, Context::Background(), req);
    ASSERT_THAT(resp, IsOk());
    ASSERT_EQ(t.seen.size(), 2u);
    EXPECT_EQ(t.seen[1].headers.size(), c.kept ? 1u : 0u);
    EXPECT_EQ(t.seen[1].body, "{}");
  }
}

TEST(ResolveReference, Table) {
  const struct {
    const char* base;
    const char* ref;
    const char* want;
  } cases[] = {
      {"http://h:1/api/agent/login", "/next", "http://h:1/next"},
      {"http://h:1/api/agent/login", "other", "http://h:1/api/agent/other"},
      {"http://h:1/api/agent/login", "../x?y=1", "http://h:1/api/x?y=1"},
      {"http://h:1/api/agent/login", "?q", "http://h:1/api/agent/login?q"},
      {"http://h:1/a?old", "/b#frag", "http://h:1/b"},
      {"https://h/a", "//other:8/c", "https://other:8/c"},
      {"https://h/a", "HTTP://Other/x/./y/../z", "http://Other/x/z"},
      {"https://h", "rel", "https://h/rel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.ref);
    auto got = ResolveReference(c.base, c.ref);
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(*got, c.want);
  }
  EXPECT_FALSE(ResolveReference("ftp://h/a", "/b"));
  EXPECT_FALSE(ResolveReference("https://h/a", "ftp://x/y"));
}

TEST_F(TransportTest, TheTimeOutBoundsTheWholeExchange) {
  server_.Handle("/slow", Reply().Held());
  auto resp = Get(server_.URL() + "/slow", {}, milliseconds(50));
  EXPECT_THAT(resp, HasKind<TransportError>(Field(&TransportError::kind, TransportError::Kind::kTimeout)));
  EXPECT_THAT(resp, ErrorIs(ErrDeadlineExceeded()));
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().Message(),
            "GET \"" + server_.URL() + "/slow\": geen antwoord binnen 50 ms (context deadline exceeded)");
}

// A deadline of the caller's that comes before the time-out bounds the
// exchange; the backend is told, for the text of a time-out.
TEST(Bounds, ASoonerDeadlineOfTheCallerIsTheBound) {
  const struct {
    Duration timeout;
    bool sooner;
  } cases[] = {{seconds(30), true}, {Duration::zero(), true}, {milliseconds(100), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timeout.count());
    ScriptedTransport t({Response{.status = 200, .headers = {}, .body = "ok"}});
    auto [ctx, cancel] = WithTimeout(Context::Background(), seconds(20));
    Request req{.method = "GET", .url = "https://print.example/a", .headers = {}, .body = {}, .timeout = c.timeout};
    ASSERT_THAT(Send(t, ctx, req), IsOk());
    cancel();
    ASSERT_EQ(t.seen.size(), 1u);
    if (c.sooner) {
      EXPECT_GT(t.seen[0].timeout, seconds(10));
      EXPECT_LE(t.seen[0].timeout, seconds(20));
    } else {
      EXPECT_EQ(t.seen[0].timeout, c.timeout);
    }
  }
}

// The words for each cause, whichever library gave it: libcurl's texts and
// WinHTTP's (in the system's language, with the code, or only the code).
TEST(FailureText, Table) {
  using K = TransportError::Kind;
  using D = TransportError::Detail;
  const struct {
    K kind;
    D detail;
    std::string text;
    Duration bound;
    std::string want;
  } cases[] = {
      {K::kConnect,
       D::kRefused,
       "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
       {},
       "verbinding geweigerd (Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server)"},
      {K::kConnect,
       D::kNone,
       "Failed to connect to print.example.nl port 443: Connection refused",
       {},
       "verbinding geweigerd (Failed to connect to print.example.nl port 443: Connection refused)"},
      {K::kConnect, D::kRefused, "", {}, "verbinding geweigerd"},
      {K::kConnect,
       D::kNone,
       "Failed to connect to 10.0.0.5 port 443 after 3001 ms: Couldn't connect to server",
       {},
       "geen verbinding mogelijk (Failed to connect to 10.0.0.5 port 443 after 3001 ms: Couldn't connect to server)"},
      {K::kConnect,
       D::kNone,
       "A connection with the server could not be established, WinHTTP 12029",
       {},
       "geen verbinding mogelijk (A connection with the server could not be established, WinHTTP 12029)"},
      {K::kConnect, D::kNone, "Windows-fout 12029", {}, "geen verbinding mogelijk (Windows-fout 12029)"},
      {K::kResolve,
       D::kNone,
       "Could not resolve host: print.example.nl",
       {},
       "server niet gevonden (Could not resolve host: print.example.nl)"},
      {K::kResolve,
       D::kNone,
       "De servernaam of het serveradres kan niet worden omgezet, WinHTTP 12007",
       {},
       "server niet gevonden (De servernaam of het serveradres kan niet worden omgezet, WinHTTP 12007)"},
      {K::kTls,
       D::kNone,
       "OpenSSL/3.0.19: error:0A00010B:SSL routines::wrong version number",
       {},
       "de server spreekt geen https (OpenSSL/3.0.19: error:0A00010B:SSL routines::wrong version number)"},
      {K::kTls,
       D::kNone,
       "GnuTLS recv error (-15): An unexpected TLS packet was received.",
       {},
       "de server spreekt geen https (GnuTLS recv error (-15): An unexpected TLS packet was received.)"},
      {K::kTls,
       D::kCertificate,
       "SSL certificate problem: unable to get local issuer certificate",
       {},
       "certificaat van de server niet vertrouwd (SSL certificate problem: unable to get local issuer certificate)"},
      {K::kTls,
       D::kCertificate,
       "De certificaatketen is niet vertrouwd, WinHTTP 12045",
       {},
       "certificaat van de server niet vertrouwd (De certificaatketen is niet vertrouwd, WinHTTP 12045)"},
      {K::kTls,
       D::kNone,
       "Fout in het beveiligde kanaal, WinHTTP 12157",
       {},
       "beveiligde verbinding mislukt (Fout in het beveiligde kanaal, WinHTTP 12157)"},
      {K::kTimeout, D::kNone, "context deadline exceeded", seconds(30),
       "geen antwoord binnen 30 s (context deadline exceeded)"},
      {K::kTimeout, D::kNone, "context deadline exceeded", milliseconds(29'999),
       "geen antwoord binnen 30 s (context deadline exceeded)"},
      {K::kTimeout, D::kNone, "context deadline exceeded", milliseconds(250),
       "geen antwoord binnen 250 ms (context deadline exceeded)"},
      {K::kTimeout,
       D::kNone,
       "Operation timed out after 300000 milliseconds with 0 bytes received",
       {},
       "geen antwoord op tijd (Operation timed out after 300000 milliseconds with 0 bytes received)"},
      {K::kTimeout,
       D::kNone,
       "De bewerking is verlopen, WinHTTP 12002",
       {},
       "geen antwoord op tijd (De bewerking is verlopen, WinHTTP 12002)"},
      {K::kCanceled, D::kNone, "context canceled", {}, "afgebroken (context canceled)"},
      {K::kBadRequest,
       D::kNone,
       "URL using bad/illegal format or missing URL",
       {},
       "ongeldig adres (URL using bad/illegal format or missing URL)"},
      {K::kBadRequest, D::kNone, "Windows-fout 12005", {}, "ongeldig adres (Windows-fout 12005)"},
      {K::kOther,
       D::kDropped,
       "Recv failure: Connection reset by peer",
       {},
       "verbinding verbroken (Recv failure: Connection reset by peer)"},
      {K::kOther, D::kDropped, "Windows-fout 12030", {}, "verbinding verbroken (Windows-fout 12030)"},
      {K::kOther, D::kBadAnswer, "Weird server reply", {}, "onbruikbaar antwoord van de server (Weird server reply)"},
      {K::kOther, D::kBadAnswer, "Windows-fout 12152", {}, "onbruikbaar antwoord van de server (Windows-fout 12152)"},
      {K::kOther,
       D::kNone,
       "curl_multi_add_handle: Out of memory",
       {},
       "netwerkfout (curl_multi_add_handle: Out of memory)"},
      {K::kRedirect, D::kNone, "gestopt na 10 doorverwijzingen", {}, "gestopt na 10 doorverwijzingen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FailureText(TransportError{.kind = c.kind, .detail = c.detail}, c.text, c.bound), c.want);
  }
  // The whole error: the exchange, the words, and the payload for the
  // kind tests.
  const Error err = NewTransportError(TransportError{.kind = K::kConnect, .detail = D::kRefused}, "POST",
                                      "https://kassa:geheim@print.example.nl/api", "Connection refused");
  EXPECT_EQ(err.Message(),
            R"(POST "https://kassa:***@print.example.nl/api": verbinding geweigerd (Connection refused))");
  const auto* payload = errors::As<TransportError>(Errorf("verbinden met %s: %w", "print.example.nl", err));
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(payload->kind, K::kConnect);
  EXPECT_EQ(payload->detail, D::kRefused);
}

// WinHTTP's error numbers and the flags of its report of a failed secure
// connection, read as kind and detail, and their words: a certificate flag
// makes the general secure failure a fault of the certificate.
TEST(WinHttpFailure, Table) {
  using K = TransportError::Kind;
  using D = TransportError::Detail;
  namespace w = winhttp;
  const struct {
    std::uint32_t code;
    std::uint32_t flags;
    K kind;
    D detail;
    std::string words;
  } cases[] = {
      {w::kSecureFailure, w::kFlagInvalidCA, K::kTls, D::kCertificate, "certificaat van de server niet vertrouwd"},
      {w::kSecureFailure, w::kFlagCertCNInvalid, K::kTls, D::kCertificate, "certificaat van de server niet vertrouwd"},
      {w::kSecureFailure, w::kFlagCertDateInvalid | w::kFlagInvalidCA, K::kTls, D::kCertificate,
       "certificaat van de server niet vertrouwd"},
      {w::kSecureFailure, w::kFlagCertRevoked, K::kTls, D::kCertificate, "certificaat van de server niet vertrouwd"},
      {w::kSecureFailure, w::kFlagInvalidCert, K::kTls, D::kCertificate, "certificaat van de server niet vertrouwd"},
      {w::kSecureFailure, w::kFlagCertRevFailed, K::kTls, D::kCertificate, "certificaat van de server niet vertrouwd"},
      {w::kSecureFailure, w::kFlagCertWrongUsage, K::kTls, D::kCertificate, "certificaat van de server niet vertrouwd"},
      {w::kSecureChannelError, w::kFlagInvalidCA, K::kTls, D::kCertificate, "certificaat van de server niet vertrouwd"},
      {w::kSecureFailure, w::kFlagSecurityChannelError, K::kTls, D::kNone, "beveiligde verbinding mislukt"},
      {w::kSecureFailure, 0, K::kTls, D::kNone, "beveiligde verbinding mislukt"},
      {w::kSecureChannelError, 0, K::kTls, D::kNone, "beveiligde verbinding mislukt"},
      {w::kSecureInvalidCA, 0, K::kTls, D::kCertificate, "certificaat van de server niet vertrouwd"},
      {w::kSecureCertDateInvalid, 0, K::kTls, D::kCertificate, "certificaat van de server niet vertrouwd"},
      {w::kCannotConnect, 0, K::kConnect, D::kNone, "geen verbinding mogelijk"},
      {w::kNameNotResolved, 0, K::kResolve, D::kNone, "server niet gevonden"},
      {w::kInvalidURL, 0, K::kBadRequest, D::kNone, "ongeldig adres"},
      {w::kConnectionError, 0, K::kOther, D::kDropped, "verbinding verbroken"},
      {w::kInvalidServerResponse, 0, K::kOther, D::kBadAnswer, "onbruikbaar antwoord van de server"},
      {w::kHeaderSizeOverflow, 0, K::kOther, D::kBadAnswer, "onbruikbaar antwoord van de server"},
      {12345, 0, K::kOther, D::kNone, "netwerkfout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    SCOPED_TRACE(c.flags);
    const TransportError got = w::Failure(c.code, c.flags);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.detail, c.detail);
    const std::string text = w::Text("Er is een beveiligingsfout opgetreden", c.code);
    EXPECT_EQ(FailureText(got, text), c.words + " (" + text + ")");
  }
}

// The number follows the system's text after a comma, so that the words
// have one pair of brackets; a text that is only the number stays as it is.
TEST(WinHttpFailure, TextHasNoBracketsInside) {
  EXPECT_EQ(winhttp::Text("Fout in het beveiligde kanaal", 12157), "Fout in het beveiligde kanaal, WinHTTP 12157");
  EXPECT_EQ(winhttp::Text("Windows-fout 12157", 12157), "Windows-fout 12157");
  EXPECT_EQ(FailureText(winhttp::Failure(12157, 0), winhttp::Text("Fout in het beveiligde kanaal", 12157)),
            "beveiligde verbinding mislukt (Fout in het beveiligde kanaal, WinHTTP 12157)");
}

TEST_F(TransportTest, AnEndedContextSendsNothing) {
  auto [ctx, cancel] = WithCancel(ctx_);
  cancel();
  Request req{.method = "GET", .url = server_.URL() + "/x", .headers = {}, .body = std::nullopt, .timeout = {}};
  auto resp = Send(*transport_, ctx, req);
  EXPECT_THAT(resp, ErrorIs(ErrCanceled()));
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(TransportTest, CancellingAbortsAHeldExchange) {
  // Repeated, so that a cancellation that races the exchange's start shows.
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    FakePrintServer server;
    server.Handle("/poll", Reply().Held());
    auto [ctx, cancel] = WithCancel(ctx_);
    std::jthread canceller([&server, cancel = cancel] {
      server.WaitForRequests(1);
      cancel();
    });
    Request req{.method = "GET", .url = server.URL() + "/poll", .headers = {}, .body = std::nullopt, .timeout = {}};
    auto resp = Send(*transport_, ctx, req);
    EXPECT_THAT(resp, HasKind<TransportError>(Field(&TransportError::kind, TransportError::Kind::kCanceled)));
  }
}

TEST_F(TransportTest, ReleasedHoldAnswers) {
  server_.Handle("/poll", Reply(200, "job").Held());
  std::jthread releaser([this] {
    server_.WaitForRequests(1);
    server_.Release();
  });
  auto resp = Get(server_.URL() + "/poll");
  ASSERT_THAT(resp, IsOk());
  EXPECT_EQ(resp->body, "job");
}

TEST_F(TransportTest, NetworkFailuresHaveAKind) {
  int port = 0;
  {
    FakePrintServer gone;
    port = gone.Port();
  }
  const struct {
    std::string url;
    TransportError::Kind kind;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(port) + "/x", TransportError::Kind::kConnect},
      {"http://nosuchhost.invalid/x", TransportError::Kind::kResolve},
      {"http://bad host/x", TransportError::Kind::kBadRequest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto resp = Get(c.url);
    ASSERT_FALSE(resp);
    EXPECT_THAT(resp, HasKind<TransportError>(Field(&TransportError::kind, c.kind)));
    EXPECT_THAT(resp.error().Message(), ::testing::StartsWith("GET \"" + c.url + "\": "));
  }
}

TEST_F(TransportTest, PasswordsInTheAddressNeverReachATextUnmasked) {
  const struct {
    const char* url;
    const char* want;
  } cases[] = {
      {"https://print.example.nl/api", "https://print.example.nl/api"},
      {"https://kassa:geheim@print.example.nl/api", "https://kassa:***@print.example.nl/api"},
      {"http://kassa@host:8080/x?a=b@c", "http://kassa@host:8080/x?a=b@c"},
      {"http://u:p:q@host", "http://u:***@host"},
      {"geen adres", "geen adres"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(RedactURL(c.url), c.want);
  }
  // Every address of a log line, each ending at a blank, a quote or its path.
  EXPECT_EQ(RedactURLsIn("fout: \"https://kassa:geheim@print.example.nl/api\" en http://u:p@b.nl, http://c@d.nl x"),
            "fout: \"https://kassa:***@print.example.nl/api\" en http://u:***@b.nl, http://c@d.nl x");
  int port = 0;
  {
    FakePrintServer gone;
    port = gone.Port();
  }
  auto resp = Get("http://kassa:geheim@127.0.0.1:" + std::to_string(port) + "/x");
  ASSERT_FALSE(resp);
  EXPECT_THAT(resp, Not(MessageHas("geheim")));
}

// A transport that is made, given a request the server holds, cancelled and
// let go, over and over, ends each time without a hang or a crash: the
// cancel comes before the request leaves, while it is held, or after a few
// microseconds, and the transport goes with the thread that used it.
TEST(TransportShutdown, CancelAndDestroyMidRequestNeverHangs) {
  FakePrintServer server;
  server.Handle("/poll", Reply().Held());
  const std::string url = server.URL() + "/poll";
  for (int i = 0; i < 2000; ++i) {
    SCOPED_TRACE(i);
    auto [ctx, cancel] = WithCancel(Context::Background());
    const std::size_t before = server.Requests().size();
    std::promise<Result<Response>> ended;
    std::future<Result<Response>> done = ended.get_future();
    std::thread sender([transport = NewTransport(), ctx = ctx, url, ended = std::move(ended)]() mutable {
      Request req{.method = "GET", .url = url, .headers = {}, .body = std::nullopt, .timeout = {}};
      Result<Response> resp = Send(*transport, ctx, req);
      transport.reset();
      ended.set_value(std::move(resp));
    });
    switch (i % 3) {
      case 0:
        break;
      case 1:
        // Cancelled all the same when the request never arrives.
        EXPECT_TRUE(server.WaitForRequests(before + 1));
        break;
      default:
        std::this_thread::sleep_for(std::chrono::microseconds(i % 200));
    }
    cancel();
    if (done.wait_for(seconds(10)) != std::future_status::ready) {
      sender.detach();
      FAIL() << "the cancelled request did not end within 10 s";
    }
    sender.join();
    EXPECT_THAT(done.get(), ErrorIs(ErrCanceled()));
    // The server lets go of what it holds, so that its connections do not
    // pile up.
    server.Release();
  }
}

}  // namespace
}  // namespace qb::http
