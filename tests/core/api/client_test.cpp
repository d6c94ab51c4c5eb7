/*
 * Drives the agent's HTTP client against a scripted local server and checks both directions: the
 * exact bytes and headers that go out, and what the caller gets for each kind of answer. A test
 * first sets the server's answer, then makes the call, and last looks at the recorded request or
 * the result. Failures come in distinct kinds that callers branch on: transport errors, refusals
 * with an HTTP status, a revoked token, and a choice between teams. Polling has its own tests,
 * since it runs with its own time limit, can be cancelled, and must not hold up other calls.
 */
#include "core/api/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/version.h"
#include "support/fake_print_server.h"
#include "support/result_matchers.h"

namespace qb {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test::ErrorIs;
using test::FakePrintServer;
using test::HasKind;
using test::IsOk;
using test::MessageHas;
using test::Reply;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::Not;
using ::testing::Pair;

Reply JSON(int status, std::string body) {
  return Reply(status, std::move(body), {{"Content-Type", "application/json"}});
}

// Builds the expected value from the running build, so the test holds on each platform. Only the
// part of BuildOS() before the slash is used: "linux/amd64" with version 0.2.1 gives
// "quillbark-agent/0.2.1 (linux)". Without a slash the whole text stays.
std::string UserAgent() {
  std::string os = BuildOS();
  return "quillbark-agent/" + AgentVersion() + " (" + os.substr(0, os.find('/')) + ")";
}

// Every test gets a fresh server, so its list of recorded requests starts empty and a count of one
// means one call in that test.
class ClientTest : public ::testing::Test {
 protected:
  // An empty token stands for a client that is not signed in: its requests carry no Authorization
  // header.
  Client NewClient(std::string token = "") const {
    return Client(server_.URL(), std::move(token), HTTPSettings{.Timeout = seconds(30), .Transport = nullptr});
  }
  // Expects exactly one request, but does not end the test otherwise, since ASSERT macros cannot
  // be used in a function that returns a value. With no request it gives back an empty one,
  // because front() on an empty list is undefined; with several it gives the first.
  test::RecordedRequest OnlyRequest() const {
    auto reqs = server_.Requests();
    EXPECT_EQ(reqs.size(), 1u);
    return reqs.empty() ? test::RecordedRequest{} : reqs.front();
  }

  FakePrintServer server_;
  Context ctx_ = Context::Background();
};

// The headers that the client sets, in order, without those that the HTTP
// facility adds of its own.
std::vector<std::pair<std::string, std::string>> ClientHeaders(const test::RecordedRequest& r) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, value] : r.headers) {
    // Names are compared with their exact case, so a header sent as "accept" is dropped here and
    // the comparison in the test then fails.
    if (name == "Accept" || name == "User-Agent" || name == "Content-Type" || name == "Authorization") {
      out.emplace_back(name, value);
    }
  }
  return out;
}

TEST_F(ClientTest, LoginSendsTheRequestExactly) {
  server_.Handle("/api/agent/login", JSON(200, R"({"token":"tok-1","device":{"id":7,"name":"Kassa 1"},)"
                                               R"("team":{"id":3,"name":"Bakkerij"},)"
                                               R"("user":{"name":"Anna","email":"anna@example.nl"}})"));
  // Team 0 and an empty device name mean "not given": neither key appears in the body expected
  // below, while an empty install id or host name would still be sent.
  auto resp =
      NewClient().Login(ctx_, "anna@example.nl", "geheim <&>", 0, "", "inst-1", "till-01", "windows/amd64", "0.2.1");
  ASSERT_THAT(resp, IsOk());
  EXPECT_EQ(resp->Token, "tok-1");
  EXPECT_EQ(resp->Device.ID, 7);
  EXPECT_EQ(resp->Device.Name, "Kassa 1");
  EXPECT_EQ(resp->Team.ID, 3);
  EXPECT_EQ(resp->Team.Name, "Bakkerij");
  EXPECT_EQ(resp->User.Name, "Anna");
  EXPECT_EQ(resp->User.Email, "anna@example.nl");

  auto req = OnlyRequest();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/api/agent/login");
  EXPECT_EQ(req.body, R"({"email":"anna@example.nl","password":"geheim \u003c\u0026\u003e","install_id":"inst-1",)"
                      R"("hostname":"till-01","os":"windows/amd64","agent_version":"0.2.1"})");
  EXPECT_THAT(ClientHeaders(req), ElementsAre(Pair("Accept", "application/json"), Pair("User-Agent", UserAgent()),
                                              Pair("Content-Type", "application/json")));
}

TEST_F(ClientTest, LoginWritesTeamAndDeviceWhenSet) {
  server_.Handle("/api/agent/login", JSON(200, R"({"token":"t"})"));
  ASSERT_TRUE(NewClient().Login(ctx_, "a@b.nl", "pw", 12, "Kassa \"2\"", "", "", "linux/amd64", "dev"));
  // The optional keys have a fixed place, between the password and the install id.
  EXPECT_EQ(OnlyRequest().body,
            R"({"email":"a@b.nl","password":"pw","team_id":12,"device_name":"Kassa \"2\"","install_id":"",)"
            R"("hostname":"","os":"linux/amd64","agent_version":"dev"})");
}

TEST_F(ClientTest, HTTPSBaseURLGetsApiAndOperationPath) {
  // Against an https address no server answers here; the request still
  // names the address the client builds, which the transport error shows.
  Client c("https://127.0.0.1:1", "", HTTPSettings{.Timeout = seconds(5), .Transport = nullptr});
  auto err = c.Logout(ctx_);
  // Which transport error occurs does not matter, only that its text quotes the full address: the
  // base followed by /api/agent/ and the operation.
  EXPECT_THAT(err, MessageHas("\"https://127.0.0.1:1/api/agent/logout\""));
}

TEST_F(ClientTest, HelloSendsTheRequestExactlyAndReadsTheAnswer) {
  server_.Handle("/api/agent/hello",
                 JSON(200, R"({"device":{"id":9,"name":"Kassa"},"team":{"id":2,"name":"T"},"poll_timeout":25,)"
                           R"("printers":[{"id":4,"key":"sys:Bon","name":"Bon","label":null,"columns":42,)"
                           R"("codepage":"cp858"},{"id":5,"key":"net:10.0.0.5:9100","name":"Keuken",)"
                           R"("label":"Keuken links","columns":48,"codepage":"cp437"}]})"));
  std::vector<PrinterInfo> printers = {{"sys:Bon", "Bon", "system"}, {"net:10.0.0.5:9100", "Keuken", "network"}};
  auto resp = NewClient("tok").Hello(ctx_, Capabilities{.PDF = true}, "till", "linux/amd64", "0.2.1", printers);
  ASSERT_THAT(resp, IsOk());
  EXPECT_EQ(resp->Device.ID, 9);
  EXPECT_EQ(resp->PollTimeout, 25);
  ASSERT_EQ(resp->Printers.size(), 2u);
  // A null label is kept apart from an empty one: it reads as no value at all.
  EXPECT_EQ(resp->Printers[0].Label, std::nullopt);
  EXPECT_EQ(resp->Printers[1].Label, "Keuken links");
  EXPECT_EQ(resp->Printers[1].Columns, 48);
  EXPECT_EQ(resp->Printers[1].Codepage, "cp437");

  auto req = OnlyRequest();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/api/agent/hello");
  // The type of each printer goes out with its key and name, in the order of the list passed in.
  EXPECT_EQ(req.body, R"({"capabilities":{"pdf":true},"hostname":"till","os":"linux/amd64","agent_version":"0.2.1",)"
                      R"("printers":[{"key":"sys:Bon","name":"Bon","type":"system"},)"
                      R"({"key":"net:10.0.0.5:9100","name":"Keuken","type":"network"}]})");
  EXPECT_THAT(ClientHeaders(req),
              ElementsAre(Pair("Accept", "application/json"), Pair("User-Agent", UserAgent()),
                          Pair("Content-Type", "application/json"), Pair("Authorization", "Bearer tok")));
}

TEST_F(ClientTest, HelloLeavesOutAbsentCapabilitiesAndSendsAnEmptyList) {
  server_.Handle("/api/agent/hello", JSON(200, "{}"));
  ASSERT_TRUE(NewClient("tok").Hello(ctx_, std::nullopt, "h", "windows/amd64", "v", {}));
  // The two kinds of "nothing" differ: capabilities that are not given lose their key, but a list
  // without printers is still sent as [], so the server can tell that there are none.
  EXPECT_EQ(OnlyRequest().body, R"({"hostname":"h","os":"windows/amd64","agent_version":"v","printers":[]})");
}

TEST_F(ClientTest, AnswerKeysMatchWithoutRegardToCase) {
  server_.Handle("/api/agent/login", JSON(200, R"({"Token":"T1","DEVICE":{"Id":1,"NAME":"d"},"extra":[1,2],)"
                                               R"("Team":{"ID":5,"Name":"x"},"user":null})"));
  auto resp = NewClient().Login(ctx_, "e", "p", 0, "", "", "", "", "");
  ASSERT_THAT(resp, IsOk());
  EXPECT_EQ(resp->Token, "T1");
  EXPECT_EQ(resp->Device.ID, 1);
  EXPECT_EQ(resp->Device.Name, "d");
  EXPECT_EQ(resp->Team.ID, 5);
  // A null object is no error; it leaves the user's fields at their defaults. The unknown key
  // "extra" is skipped.
  EXPECT_EQ(resp->User.Email, "");
}

TEST_F(ClientTest, NextJobReadsAJob) {
  server_.Handle("/api/agent/jobs/next",
                 JSON(200, R"({"id":42,"printer_key":"net:1.2.3.4:9100","title":"Bon 1","content_type":)"
                           R"("application/vnd.escpos","copies":2,"data_base64":"SGFsbG8="})"));
  auto job = NewClient("tok").NextJob(ctx_, seconds(25));
  ASSERT_THAT(job, IsOk());
  // There are two layers: the result says whether the call succeeded, the optional inside it
  // whether there was a job.
  ASSERT_TRUE(job->has_value());
  EXPECT_EQ((*job)->ID, 42);
  EXPECT_EQ((*job)->PrinterKey, "net:1.2.3.4:9100");
  EXPECT_EQ((*job)->Title, "Bon 1");
  EXPECT_EQ((*job)->ContentType, "application/vnd.escpos");
  EXPECT_EQ((*job)->Copies, 2);
  // The client hands the data on as the base64 text it received; decoding is left to the caller.
  EXPECT_EQ((*job)->DataBase64, "SGFsbG8=");
  auto req = OnlyRequest();
  EXPECT_EQ(req.method, "GET");
  // The length of the wait is not sent: it sets only the client's own time limit.
  EXPECT_EQ(req.target, "/api/agent/jobs/next");
  EXPECT_EQ(req.body, "");
  EXPECT_THAT(ClientHeaders(req), ElementsAre(Pair("Accept", "application/json"), Pair("User-Agent", UserAgent()),
                                              Pair("Authorization", "Bearer tok")));
}

// All five answers mean "no job for now" and not a failure. The id decides: a title alone does not
// make a job, and 0 counts as no id.
TEST_F(ClientTest, NextJobWithoutAJob) {
  const struct {
    const char* name;
    Reply reply;
  } cases[] = {
      {"204", Reply(204)},
      {"empty body", Reply(200)},
      {"null", JSON(200, "null")},
      {"id 0", JSON(200, R"({"id":0,"title":"x"})")},
      {"no id", JSON(200, R"({"title":"x"})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Enqueue("/api/agent/jobs/next", c.reply);
    auto job = NewClient("tok").NextJob(ctx_, seconds(1));
    ASSERT_THAT(job, IsOk());
    EXPECT_FALSE(job->has_value());
  }
}

TEST_F(ClientTest, NextJobTimeOutIsTheWaitPlusFifteenSeconds) {
  // The answer is held and never released, so only the time limit can end this call.
  server_.Handle("/api/agent/jobs/next", Reply().Held());
  // A wait of 50 ms less than minus fifteen seconds leaves 50 ms for the poll.
  auto job = NewClient("tok").NextJob(ctx_, milliseconds(50) - Client::kPollMargin);
  EXPECT_THAT(job,
              HasKind<http::TransportError>(Field(&http::TransportError::kind, http::TransportError::Kind::kTimeout)));
  // The same failure must also match the general deadline error, for callers that do not look at
  // transport errors.
  EXPECT_THAT(job, ErrorIs(ErrDeadlineExceeded()));
}

TEST_F(ClientTest, NextJobTimeOutReplacesTheClientsOwn) {
  server_.Handle("/api/agent/jobs/next", Reply(204).After(milliseconds(300)));
  // The client's own limit is 1 ms and the answer takes 300 ms, so the call can succeed only if
  // the poll's limit, here 1 s plus the 15 s margin, takes the place of the client's.
  Client c(server_.URL(), "tok", HTTPSettings{.Timeout = milliseconds(1), .Transport = nullptr});
  auto job = c.NextJob(ctx_, seconds(1));
  ASSERT_THAT(job, IsOk());
  EXPECT_FALSE(job->has_value());
}

TEST_F(ClientTest, NextJobEndsWhenTheContextIsCancelled) {
  server_.Handle("/api/agent/jobs/next", Reply().Held());
  auto [ctx, cancel] = WithCancel(ctx_);
  std::jthread canceller([this, cancel = cancel] {
    // Cancelling waits until the request has arrived, so that it hits a poll that is really open
    // and not a call that has yet to start.
    server_.WaitForRequests(1);
    cancel();
  });
  // With a wait this long, a time-out cannot be mistaken for the cancellation.
  auto job = NewClient("tok").NextJob(ctx, seconds(600));
  EXPECT_THAT(job,
              HasKind<http::TransportError>(Field(&http::TransportError::kind, http::TransportError::Kind::kCanceled)));
  EXPECT_THAT(job, ErrorIs(ErrCanceled()));
}

TEST_F(ClientTest, ResultBodies) {
  const struct {
    const char* name;
    bool ok;
    std::string error_text;
    std::string body;
  } cases[] = {
      {"done", true, "ignored", R"({"status":"done"})"},
      {"failed", false, "printer <uit>", R"({"error":"printer \u003cuit\u003e","status":"failed"})"},
      {"failed without text", false, "", R"({"error":"","status":"failed"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A server per case keeps the count of one request below true for each round; the shared one
    // would add them up.
    FakePrintServer server;
    server.Handle("/api/agent/jobs/42/result", Reply(204));
    Client client(server.URL(), "tok", HTTPSettings{.Timeout = seconds(30), .Transport = nullptr});
    // The error text is passed in every case, but a job that succeeded leaves it out; a failed job
    // sends the key even when the text is empty.
    ASSERT_TRUE(client.Result(ctx_, 42, c.ok, c.error_text));
    auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, "/api/agent/jobs/42/result");
    EXPECT_EQ(reqs[0].body, c.body);
    EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  }
}

TEST_F(ClientTest, OneClientServesSeveralTasksAtOnce) {
  // The job loop's poll stays open while results of earlier jobs go out.
  server_.Handle("/api/agent/jobs/next", Reply(200, R"({"id":7})").Held());
  server_.Handle("/api/agent/jobs/6/result", Reply(204));
  // Both threads use this one const object, so NextJob and Result must not depend on unguarded
  // state in the client.
  const Client client = NewClient("tok");
  std::optional<qb::Result<std::optional<Job>>> polled;
  std::jthread poller([&] { polled = client.NextJob(ctx_, seconds(25)); });
  EXPECT_TRUE(server_.WaitForRequests(1));
  // These five calls finish while the poll is still held. If the client let only one request
  // through at a time, they would wait behind it, and the poll is released only after them.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(client.Result(ctx_, 6, true, ""));
  server_.Release();
  // The poller writes `polled` without a lock; it may be read only after this join.
  poller.join();
  // Checked from the outside in: the thread stored something, the call succeeded, and, on the next
  // line, it brought a job.
  ASSERT_TRUE(polled.has_value() && polled->has_value());
  ASSERT_TRUE(polled->value().has_value());
  EXPECT_EQ(polled->value()->ID, 7);
}

TEST_F(ClientTest, LogoutSendsNoBody) {
  server_.Handle("/api/agent/logout", Reply(204));
  ASSERT_TRUE(NewClient("tok").Logout(ctx_));
  auto req = OnlyRequest();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/api/agent/logout");
  // Without a body there is no Content-Type header either, although the method is POST.
  EXPECT_EQ(req.body, "");
  EXPECT_THAT(ClientHeaders(req), ElementsAre(Pair("Accept", "application/json"), Pair("User-Agent", UserAgent()),
                                              Pair("Authorization", "Bearer tok")));
}

TEST_F(ClientTest, SuccessWithABodyThatIsNotJSON) {
  server_.Handle("/api/agent/hello", Reply(200, "<html><body>Proxy</body></html>", {{"Content-Type", "text/html"}}));
  auto resp = NewClient("tok").Hello(ctx_, Capabilities{}, "h", "o", "v", {});
  ASSERT_FALSE(resp);
  const Error* cause = resp.error().Cause();
  ASSERT_NE(cause, nullptr);
  // The client's own prefix is pinned, but the rest is taken from the cause, so the test does not
  // depend on the parser's wording.
  EXPECT_EQ(resp.error().Message(), "onverwacht antwoord van server: " + cause->Message());
  EXPECT_FALSE(cause->Message().empty());
}

TEST_F(ClientTest, SuccessWithAWrongType) {
  // An id in quotes is not converted to a number; the whole answer is refused. The list of teams
  // in a 409 on login is read more leniently.
  server_.Handle("/api/agent/jobs/next", JSON(200, R"({"id":"42"})"));
  auto job = NewClient("tok").NextJob(ctx_, seconds(1));
  ASSERT_FALSE(job);
  EXPECT_THAT(job.error().Message(), ::testing::StartsWith("onverwacht antwoord van server: "));
}

TEST_F(ClientTest, RefusalsBecomeAPIErrors) {
  const struct {
    const char* name;
    int status;
    Reply reply;
    std::string message;
    std::string text;
  } cases[] = {
      {"message", 503, JSON(503, R"({"message":"onderhoud"})"), "onderhoud", "server: onderhoud (HTTP 503)"},
      {"html", 502, Reply(502, "<html>Bad gateway</html>"), "", "server antwoordde HTTP 502"},
      {"case", 400, JSON(400, R"({"Message":"fout"})"), "fout", "server: fout (HTTP 400)"},
      {"empty", 404, Reply(404), "", "server antwoordde HTTP 404"},
      {"409 on hello", 409, JSON(409, R"({"message":"conflict","teams":[{"id":1}]})"), "conflict",
       "server: conflict (HTTP 409)"},
  };
  // With a message in the body, the error text quotes it, as in "server: onderhoud (HTTP 503)";
  // without one, only the status is named. The raw body is kept in both cases. A 409 is a team
  // choice only on login, so on hello it stays an ordinary refusal even when it lists teams.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Enqueue("/api/agent/hello", c.reply);
    auto resp = NewClient("tok").Hello(ctx_, std::nullopt, "", "", "", {});
    ASSERT_FALSE(resp);
    const auto* api = errors::As<APIError>(resp.error());
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->Status, c.status);
    EXPECT_EQ(api->Message, c.message);
    EXPECT_EQ(api->Body, c.reply.body);
    EXPECT_EQ(resp.error().Message(), c.text);
    EXPECT_THAT(resp, Not(HasKind<TeamChoiceError>()));
  }
}

TEST_F(ClientTest, UnauthorizedWithATokenIsTokenRevoked) {
  server_.Handle("/api/agent/jobs/next", JSON(401, R"({"message":"token verlopen"})"));
  auto job = NewClient("tok").NextJob(ctx_, seconds(1));
  ASSERT_FALSE(job);
  EXPECT_THAT(job, ErrorIs(ErrTokenRevoked()));
  // Callers must still recognise the error after it was wrapped with %w.
  EXPECT_THAT(Errorf("wrapped: %w", job.error()), ErrorIs(ErrTokenRevoked()));
  // A revoked token is not an APIError and drops the server's message, so code that looks only for
  // a status of 401 will not see it; test for ErrTokenRevoked first.
  EXPECT_THAT(job, Not(HasKind<APIError>()));
  EXPECT_EQ(job.error().Message(), "token ongeldig of ingetrokken");
}

// Signing in sends no token, so a 401 here is about the credentials. It must not look like a
// revoked token, and the server's message is kept for the user.
TEST_F(ClientTest, UnauthorizedOnLoginIsAnAPIError) {
  server_.Handle("/api/agent/login", JSON(401, R"({"message":"onjuist wachtwoord"})"));
  auto resp = NewClient().Login(ctx_, "e", "p", 0, "", "", "", "", "");
  ASSERT_FALSE(resp);
  EXPECT_THAT(resp, Not(ErrorIs(ErrTokenRevoked())));
  const auto* api = errors::As<APIError>(resp.error());
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->Status, 401);
  EXPECT_EQ(api->Message, "onjuist wachtwoord");
}

TEST_F(ClientTest, ConflictOnLoginIsATeamChoice) {
  const struct {
    const char* name;
    std::string body;
    std::vector<std::pair<std::int64_t, std::string>> teams;
  } cases[] = {
      {"teams",
       R"({"message":"kies","TEAMS":[{"id":1,"name":"Noord"},{"id":2,"name":"Zuid"}]})",
       {{1, "Noord"}, {2, "Zuid"}}},
      {"a wrong-typed id costs only that value",
       R"({"teams":[{"id":"1","name":"Noord"},{"id":2,"name":"Zuid"}]})",
       {{0, "Noord"}, {2, "Zuid"}}},
      {"no teams", R"({"message":"kies"})", {}},
      {"not json", "conflict", {}},
  };
  // Each 409 on login gives a TeamChoiceError, whatever its body. Without a readable list the
  // teams are simply empty, and a team whose id is the text "1" keeps its name and gets id 0, so a
  // caller must be ready for both.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Enqueue("/api/agent/login", JSON(409, c.body));
    auto resp = NewClient().Login(ctx_, "e", "p", 0, "", "", "", "", "");
    ASSERT_FALSE(resp);
    const auto* choice = errors::As<TeamChoiceError>(resp.error());
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(resp.error().Message(), "kies een team");
    std::vector<std::pair<std::int64_t, std::string>> got;
    for (const auto& t : choice->Teams) got.emplace_back(t.ID, t.Name);
    EXPECT_EQ(got, c.teams);
    EXPECT_THAT(Errorf("inloggen: %w", resp.error()), HasKind<TeamChoiceError>());
  }
}

TEST_F(ClientTest, RefusedConnectionIsATransportError) {
  int port = 0;
  {
    FakePrintServer gone;
    port = gone.Port();
  }
  Client c("http://127.0.0.1:" + std::to_string(port), "", HTTPSettings{.Timeout = seconds(30), .Transport = nullptr});
  auto resp = c.Login(ctx_, "e", "p", 0, "", "", "", "", "");
  EXPECT_THAT(resp,
              HasKind<http::TransportError>(Field(&http::TransportError::kind, http::TransportError::Kind::kConnect)));
}

TEST_F(ClientTest, MalformedBaseURL) {
  // The space in the host and the port that is no number are not reported here: building the
  // client gives no error, the first call does.
  Client c("http://exa mple.invalid:port", "", HTTPSettings{.Timeout = seconds(30), .Transport = nullptr});
  auto resp = c.Logout(ctx_);
  EXPECT_THAT(resp, HasKind<http::TransportError>());
}

}  // namespace
}  // namespace qb
