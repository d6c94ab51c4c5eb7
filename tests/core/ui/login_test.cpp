#include "core/ui/login.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "base/os.h"
#include "base/text.h"
#include "base/version.h"
#include "core/logging/log.h"
#include "support/fake_print_server.h"
#include "support/log_capture.h"
#include "support/result_matchers.h"
#include "support/scratch.h"

namespace qb {
namespace {

using test::FakePrintServer;
using test::IsOk;
using test::MessageHas;
using test::Reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using test::LogCapture;

const char* const kLoginAnswer =
    R"js({"token":"tok-new","device":{"id":8,"name":"Kassa (server)"},"team":{"id":3,"name":"Bakkerij"},)js"
    R"("user":{"name":"Anna","email":"anna@example.nl"}})";

class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = NewConfigStore(dir_.Text("config.json"));
    ASSERT_THAT(store, IsOk());
    store_ = *store;
    server_.Handle("/api/agent/login", Reply(200, kLoginAnswer, {{"Content-Type", "application/json"}}));
    server_.Handle("/api/agent/logout", Reply(204));
  }

  void Seed(const std::function<void(Config&)>& change) {
    ASSERT_TRUE(store_->Update(change));
    while (store_->Changed().TryTake()) {
    }
  }

  std::string ConfigFile() const { return test::ReadAll(dir_.path() / "config.json"); }

  Result<LoginResponse> SignIn(const std::string& url, const std::string& email = "anna@example.nl",
                               const std::string& password = "geheim", std::int64_t team = 0,
                               const std::string& device = "") {
    return LoginWithPassword(ctx_, *store_, url, email, password, team, device);
  }

  // The JSON body of the only login request.
  json::Value LoginBody() const {
    auto reqs = server_.Requests();
    EXPECT_EQ(reqs.size(), 1u);
    if (reqs.empty()) return {};
    return json::Parse(reqs[0].body).value_or(json::Value());
  }

  test::ScratchDir dir_;
  std::shared_ptr<ConfigStore> store_;
  FakePrintServer server_;
  Context ctx_ = Context::Background();
  LogCapture log_;
};

TEST_F(LoginTest, SuccessSavesTheServersAnswer) {
  Seed([](Config& c) {
    c.Notice = "Je bent uitgelogd door de server.";
    c.UIAddr = "127.0.0.1:18000";
    c.SumatraPath = "C:\\Sumatra.exe";
    c.NetworkPrinters = {{"Keuken", "10.0.0.9", 9100}};
  });
  const Config before = store_->Get();
  auto resp = SignIn("  " + server_.URL() + "//  ", "  anna@example.nl ", " geheim ", 0, "Kassa 1");
  ASSERT_THAT(resp, IsOk());
  EXPECT_EQ(resp->Token, "tok-new");

  const Config after = store_->Get();
  EXPECT_EQ(after.ServerURL, server_.URL());
  EXPECT_EQ(after.Token, "tok-new");
  EXPECT_EQ(after.TeamName, "Bakkerij");
  EXPECT_EQ(after.DeviceName, "Kassa (server)");
  EXPECT_EQ(after.UserEmail, "anna@example.nl");
  EXPECT_EQ(after.Notice, "");
  EXPECT_EQ(after.InstallID, before.InstallID);
  EXPECT_EQ(after.UIAddr, "127.0.0.1:18000");
  EXPECT_EQ(after.SumatraPath, "C:\\Sumatra.exe");
  ASSERT_EQ(after.NetworkPrinters.size(), 1u);
  EXPECT_EQ(after.NetworkPrinters[0].Host, "10.0.0.9");
  EXPECT_TRUE(store_->Changed().TryTake());
  EXPECT_THAT(ConfigFile(), HasSubstr("tok-new"));

  json::Value want = json::Value::object();
  want["email"] = "anna@example.nl";
  want["password"] = " geheim ";
  want["device_name"] = "Kassa 1";
  want["install_id"] = before.InstallID;
  want["hostname"] = os::HostName();
  want["os"] = BuildOS();
  want["agent_version"] = AgentVersion();
  EXPECT_EQ(json::Compact(LoginBody()), json::Compact(want));
  EXPECT_EQ(server_.Requests().at(0).target, "/api/agent/login");
  EXPECT_FALSE(server_.Requests().at(0).Header("Authorization").has_value());
  EXPECT_THAT(LogCapture::Messages(),
              ElementsAre(R"txt(ingelogd als anna@example.nl, team Bakkerij, apparaat "Kassa (server)")txt"));
}

TEST_F(LoginTest, TheTeamChoiceIsSent) {
  ASSERT_TRUE(SignIn(server_.URL(), "a@b.nl", "pw", 3));
  EXPECT_EQ(LoginBody()["team_id"], 3);
}

TEST_F(LoginTest, AddressCompletion) {
  // Without a scheme "https://" goes in front; the address that was asked
  // shows in the transport's error.
  const std::string bare = "127.0.0.1:" + std::to_string(server_.Port());
  const struct {
    std::string typed;
    std::string asked;
  } cases[] = {
      {"  " + bare + "/// ", "https://" + bare + "/api/agent/login"},
      {"print.invalid", "https://print.invalid/api/agent/login"},
      {"hpserver:" + std::to_string(server_.Port()),
       "https://hpserver:" + std::to_string(server_.Port()) + "/api/agent/login"},
      // A word with a colon is a host and its port, or a user and a
      // password before an "@", even when it looks like a scheme.
      {"h:8080", "https://h:8080/api/agent/login"},
      {"hp:9100", "https://hp:9100/api/agent/login"},
      {"henk:geheim@printserver.invalid", "https://henk:***@printserver.invalid/api/agent/login"},
      {"htp:geheim@" + bare, "https://htp:***@" + bare + "/api/agent/login"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const std::string file = ConfigFile();
    auto resp = SignIn(c.typed);
    ASSERT_FALSE(resp);
    EXPECT_THAT(resp, MessageHas("\"" + c.asked + "\""));
    EXPECT_THAT(resp.error().Message(), Not(HasSubstr("geheim")));
    EXPECT_EQ(store_->Get().ServerURL, "");
    EXPECT_EQ(ConfigFile(), file);
  }
}

// A scheme that is not exactly "http://" or "https://" (a letter missing or
// doubled, a colon or a slash missing, capitals) is refused where it is
// typed, with the address as it was meant; nothing is asked or saved.
TEST_F(LoginTest, AMistypedSchemeIsRefusedWithTheFix) {
  const struct {
    std::string typed;
    std::string want;
  } cases[] = {
      {"htp://print.example.nl", R"(Het serveradres begint met "htp://"; bedoel je "http://print.example.nl"?)"},
      {"htps://print.example.nl", R"(Het serveradres begint met "htps://"; bedoel je "https://print.example.nl"?)"},
      {"https//print.example.nl", R"(Het serveradres begint met "https//"; bedoel je "https://print.example.nl"?)"},
      {"http:/print.example.nl:8080/kassa",
       R"(Het serveradres begint met "http:/"; bedoel je "http://print.example.nl:8080/kassa"?)"},
      {" https:print.example.nl ", R"(Het serveradres begint met "https:"; bedoel je "https://print.example.nl"?)"},
      {"https:///print.example.nl", R"(Het serveradres begint met "https:///"; bedoel je "https://print.example.nl"?)"},
      {R"(http:\\10.0.0.5)", R"(Het serveradres begint met "http:\\"; bedoel je "http://10.0.0.5"?)"},
      {"hhttps://print.example.nl", R"(Het serveradres begint met "hhttps://"; bedoel je "https://print.example.nl"?)"},
      {"ftp://print.example.nl", R"(Het serveradres begint met "ftp://"; bedoel je "http://print.example.nl"?)"},
      {"HTTP://127.0.0.1:8080", R"(Het serveradres begint met "HTTP://"; bedoel je "http://127.0.0.1:8080"?)"},
      {"Https://print.example.nl", R"(Het serveradres begint met "Https://"; bedoel je "https://print.example.nl"?)"},
      {"htps//print.example.nl", R"(Het serveradres begint met "htps//"; bedoel je "https://print.example.nl"?)"},
      {"htttp:/print.example.nl", R"(Het serveradres begint met "htttp:/"; bedoel je "http://print.example.nl"?)"},
      {"hhtp:print.example.nl", R"(Het serveradres begint met "hhtp:"; bedoel je "http://print.example.nl"?)"},
      {"htpt://print.example.nl", R"(Het serveradres begint met "htpt://"; bedoel je "http://print.example.nl"?)"},
      {"HTTPS//print.example.nl", R"(Het serveradres begint met "HTTPS//"; bedoel je "https://print.example.nl"?)"},
      {"Http:print.example.nl", R"(Het serveradres begint met "Http:"; bedoel je "http://print.example.nl"?)"},
      // A password in the address stays out of the sentence.
      {"htps://kassa:geheim@print.example.nl",
       R"(Het serveradres begint met "htps://"; bedoel je "https://kassa:***@print.example.nl"?)"},
  };
  const std::string file = ConfigFile();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto resp = SignIn(c.typed);
    ASSERT_FALSE(resp);
    EXPECT_EQ(resp.error().Message(), c.want);
    EXPECT_EQ(FriendlyError(resp.error(), c.typed), c.want);
  }
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(store_->Get().ServerURL, "");
  EXPECT_EQ(ConfigFile(), file);
}

TEST_F(LoginTest, AnEmptyAddressTakesTheSavedOne) {
  Seed([this](Config& c) { c.ServerURL = server_.URL(); });
  ASSERT_TRUE(SignIn("  "));
  EXPECT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(store_->Get().ServerURL, server_.URL());
}

// The panel shows the saved address without its password and fills the
// form with it: sent back unchanged, it means the saved address.
TEST_F(LoginTest, TheShownAddressTakesTheSavedOne) {
  const std::string saved = "http://kassa:pw@127.0.0.1:" + std::to_string(server_.Port());
  Seed([&](Config& c) { c.ServerURL = saved; });
  ASSERT_TRUE(SignIn(RedactURL(saved)));
  EXPECT_EQ(store_->Get().ServerURL, saved);
}

TEST_F(LoginTest, ChecksBeforeAnyRequest) {
  const struct {
    std::string url, email, password, want;
  } cases[] = {
      {"", "a@b.nl", "pw", "vul het serveradres in"},
      {" // ", "a@b.nl", "pw", "vul het serveradres in"},
      {"http://x", " \t", "pw", "vul je e-mailadres in"},
      {"http://x", "a@b.nl", "", "vul je wachtwoord in"},
      {"http://x", " ", "", "vul je e-mailadres en wachtwoord in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto resp = SignIn(c.url, c.email, c.password);
    ASSERT_FALSE(resp);
    EXPECT_EQ(resp.error().Message(), c.want);
    EXPECT_EQ(FriendlyError(resp.error()), c.want);
  }
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_FALSE(store_->Changed().TryTake());
}

TEST_F(LoginTest, DeviceNameFallsBackToTheSavedOneThenTheHostName) {
  ASSERT_TRUE(SignIn(server_.URL()));
  EXPECT_EQ(LoginBody()["device_name"], os::HostName());

  FakePrintServer second;
  second.Handle("/api/agent/login", Reply(200, kLoginAnswer));
  ASSERT_TRUE(LoginWithPassword(ctx_, *store_, second.URL(), "a@b.nl", "pw", 0, ""));
  auto body = json::Parse(second.Requests().at(0).body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["device_name"], "Kassa (server)");
}

TEST_F(LoginTest, RefusalsSaveNothing) {
  const struct {
    const char* name;
    Reply reply;
  } cases[] = {
      {"401", Reply(401, R"({"message":"Onjuist e-mailadres of wachtwoord."})")},
      {"409", Reply(409, R"({"teams":[{"id":1,"name":"Noord"},{"id":2,"name":"Zuid"}]})")},
      {"not json", Reply(200, "<html></html>")},
  };
  Seed([](Config& c) { c.ServerURL = "https://saved.example"; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Enqueue("/api/agent/login", c.reply);
    const std::string file = ConfigFile();
    auto resp = SignIn(server_.URL());
    ASSERT_FALSE(resp);
    EXPECT_EQ(ConfigFile(), file);
    EXPECT_EQ(store_->Get().ServerURL, "https://saved.example");
    EXPECT_EQ(store_->Get().Token, "");
    EXPECT_FALSE(store_->Changed().TryTake());
  }
  EXPECT_TRUE(LogCapture::Messages().empty());
}

TEST_F(LoginTest, ATeamChoiceComesBackUnchanged) {
  server_.Enqueue("/api/agent/login", Reply(409, R"({"teams":[{"id":1,"name":"Noord"},{"id":2,"name":"Zuid"}]})"));
  auto resp = SignIn(server_.URL());
  ASSERT_FALSE(resp);
  const auto* choice = errors::As<TeamChoiceError>(resp.error());
  ASSERT_NE(choice, nullptr);
  ASSERT_EQ(choice->Teams.size(), 2u);
  EXPECT_EQ(choice->Teams[1].Name, "Zuid");
  EXPECT_EQ(FriendlyError(resp.error()), "kies een team");
}

TEST_F(LoginTest, ASaveFailureAfterSuccess) {
  // The folder of the configuration file has become a file, so the
  // configuration cannot be written.
  auto store = NewConfigStore(dir_.Text("sub/config.json"));
  ASSERT_THAT(store, IsOk());
  std::filesystem::remove_all(dir_.path() / "sub");
  ASSERT_TRUE(os::WriteFileSynced(dir_.path() / "sub", "in de weg"));
  auto resp = LoginWithPassword(ctx_, **store, server_.URL(), "a@b.nl", "pw", 0, "");
  ASSERT_FALSE(resp);
  ASSERT_NE(resp.error().Cause(), nullptr);
  EXPECT_EQ(resp.error().Message(), "ingelogd, maar config opslaan mislukt: " + resp.error().Cause()->Message());
  EXPECT_EQ((*store)->Get().Token, "tok-new");  // in force, only not on disk
  EXPECT_EQ(FriendlyError(resp.error()), resp.error().Message());
}

TEST_F(LoginTest, ThePasswordStaysOutOfLogAndErrors) {
  server_.Enqueue("/api/agent/login", Reply(401, R"({"message":"nee"})"));
  auto resp = SignIn(server_.URL(), "a@b.nl", "Sup3rGeheim");
  ASSERT_FALSE(resp);
  EXPECT_THAT(resp, ::testing::Not(MessageHas("Sup3rGeheim")));
  ASSERT_TRUE(SignIn(server_.URL(), "a@b.nl", "Sup3rGeheim"));
  for (const auto& line : LogCapture::Messages()) EXPECT_THAT(line, ::testing::Not(HasSubstr("Sup3rGeheim")));
}

class LogoutTest : public LoginTest {
 protected:
  void SignedIn(const std::string& url) {
    Seed([&url](Config& c) {
      c.ServerURL = url;
      c.Token = "tok-old";
      c.TeamName = "Bakkerij";
      c.UserEmail = "anna@example.nl";
      c.DeviceName = "Kassa";
      c.Notice = "melding";
    });
  }
  void ExpectSignedOut(const std::string& url) {
    const Config c = store_->Get();
    EXPECT_EQ(c.Token, "");
    EXPECT_EQ(c.TeamName, "");
    EXPECT_EQ(c.UserEmail, "");
    EXPECT_EQ(c.ServerURL, url);
    EXPECT_EQ(c.DeviceName, "Kassa");
    EXPECT_EQ(c.Notice, "melding");
    EXPECT_TRUE(store_->Changed().TryTake());
    EXPECT_THAT(ConfigFile(), ::testing::Not(HasSubstr("tok-old")));
  }
};

TEST_F(LogoutTest, TellsTheServerAndForgetsTheToken) {
  SignedIn(server_.URL());
  ASSERT_TRUE(Logout(ctx_, *store_));
  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/api/agent/logout");
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer tok-old");
  ExpectSignedOut(server_.URL());
  EXPECT_TRUE(LogCapture::Messages().empty());
}

TEST_F(LogoutTest, AnUnreachableServerIsLoggedAndTheTokenStillGoes) {
  int port = 0;
  {
    FakePrintServer gone;
    port = gone.Port();
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  SignedIn(url);
  ASSERT_TRUE(Logout(ctx_, *store_));
  ExpectSignedOut(url);
  auto lines = LogCapture::Messages();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], StartsWith("afmelden bij server mislukt (token wordt lokaal toch gewist): "));
  EXPECT_THAT(lines[0], ::testing::Not(HasSubstr("tok-old")));
}

TEST_F(LogoutTest, ARevokedTokenIsNotLogged) {
  server_.Handle("/api/agent/logout", Reply(401));
  SignedIn(server_.URL());
  ASSERT_TRUE(Logout(ctx_, *store_));
  ExpectSignedOut(server_.URL());
  EXPECT_TRUE(LogCapture::Messages().empty());
}

TEST_F(LogoutTest, OtherRefusalsAreLogged) {
  server_.Handle("/api/agent/logout", Reply(500));
  SignedIn(server_.URL());
  ASSERT_TRUE(Logout(ctx_, *store_));
  ExpectSignedOut(server_.URL());
  EXPECT_THAT(LogCapture::Messages(),
              ElementsAre("afmelden bij server mislukt (token wordt lokaal toch gewist): server antwoordde HTTP 500"));
}

TEST_F(LogoutTest, WithoutATokenNoCallIsMadeAndTheConfigurationIsSaved) {
  Seed([this](Config& c) { c.ServerURL = server_.URL(); });
  ASSERT_TRUE(Logout(ctx_, *store_));
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_TRUE(store_->Changed().TryTake());
}

// The administrator's policies in front of the store.
class PolicyLoginTest : public LogoutTest {
 protected:
  void Fix(const Policies& policies) {
    auto store = NewConfigStore(dir_.Text("config.json"), [policies] { return PolicyRead{policies, {}}; });
    ASSERT_THAT(store, IsOk());
    store_ = *store;
  }
};

TEST_F(PolicyLoginTest, TheAdministratorsServerAndDeviceNameTakeThePlaceOfWhatWasTyped) {
  Fix(Policies{.ServerURL = server_.URL(), .DeviceName = "Kassa %computername% achter"});
  ASSERT_THAT(SignIn("https://elders.example", "anna@example.nl", "geheim", 0, "Getypt"), IsOk());
  EXPECT_EQ(LoginBody()["device_name"], "Kassa " + os::HostName() + " achter");
  // The file keeps the server that gave the token.
  EXPECT_THAT(ConfigFile(), HasSubstr("\"server_url\": \"" + server_.URL() + "\""));
  EXPECT_TRUE(store_->Get().LoggedIn());
}

TEST_F(PolicyLoginTest, ATokenOfAnotherServerDoesNotCount) {
  SignedIn("https://oud.example");
  Fix(Policies{.ServerURL = server_.URL()});
  const Config c = store_->Get();
  EXPECT_EQ(c.ServerURL, server_.URL());
  EXPECT_FALSE(c.LoggedIn());
  EXPECT_EQ(c.Notice, kOtherServerNotice);
  // Nothing of the policy is written: the file still names the old server.
  ASSERT_TRUE(store_->Update([](Config& cfg) { cfg.SumatraPath = "x"; }));
  EXPECT_THAT(ConfigFile(), HasSubstr("https://oud.example"));
  EXPECT_THAT(ConfigFile(), Not(HasSubstr(server_.URL())));
}

TEST_F(PolicyLoginTest, WithoutSignOutNeitherSignOutNorANewSignInEndsTheSignIn) {
  SignedIn(server_.URL());
  Fix(Policies{.AllowSignOut = false});
  EXPECT_THAT(Logout(ctx_, *store_), MessageHas(kSignOutDisabled));
  EXPECT_THAT(SignIn(server_.URL()), MessageHas("afmelden is uitgeschakeld door de beheerder"));
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(store_->Get().Token, "tok-old");
  // Signed out (a revoked token), the computer signs in again.
  Seed([](Config& c) { c.Token.clear(); });
  EXPECT_THAT(SignIn(server_.URL()), IsOk());
}

TEST(FriendlyError, Table) {
  int port = 0;
  {
    FakePrintServer gone;
    port = gone.Port();
  }
  Client refused("http://127.0.0.1:" + std::to_string(port), "", HTTPSettings{kLoginClientTimeout, nullptr});
  auto refused_err = refused.Logout(Context::Background()).error();
  Client unknown("http://nosuchhost.invalid", "", HTTPSettings{kLoginClientTimeout, nullptr});
  auto unknown_err = unknown.Logout(Context::Background()).error();
  Client malformed("http://bad host", "", HTTPSettings{kLoginClientTimeout, nullptr});
  auto malformed_err = malformed.Logout(Context::Background()).error();
  // A web server that speaks plain HTTP, at an https address: it answers
  // the TLS greeting with "400 Bad Request".
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor plain(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  std::thread answering([&plain] {
    boost::system::error_code ec;
    auto sock = plain.accept(ec);
    if (ec) return;
    char greeting[4096];
    (void)sock.read_some(boost::asio::buffer(greeting), ec);
    const std::string_view answer = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    boost::asio::write(sock, boost::asio::buffer(answer), ec);
    // Closed only after the client gave up: unread bytes would reset the
    // connection before the answer is read.
    sock.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
    while (!ec) (void)sock.read_some(boost::asio::buffer(greeting), ec);
  });
  Client tls_to_plain("https://127.0.0.1:" + std::to_string(plain.local_endpoint().port()), "",
                      HTTPSettings{kLoginClientTimeout, nullptr});
  auto plain_err = tls_to_plain.Logout(Context::Background()).error();
  answering.join();

  // A context whose deadline has passed, as a sign-in's 30 s end.
  auto [expired, expire] = WithTimeout(Context::Background(), Duration::zero());
  expired.WaitDone();
  const std::string refused_hint = ". Draait de printserver, en klopt de poort?";
  const std::string name_hint = ". Klopt de naam van de server?";
  const std::string https_hint = ". Spreekt de server geen https? Typ dan het adres met http:// ervoor.";
  const std::string late_hint = ". De server antwoordt niet op tijd; controleer de internetverbinding.";
  // The same faults as libcurl and as WinHTTP (in the system's language,
  // with the code) word them; the cause in Dutch goes before their words.
  const auto transport = [](http::TransportError::Kind kind, const std::string& text,
                            http::TransportError::Detail detail = http::TransportError::Detail::kNone) {
    return http::NewTransportError(http::TransportError{.kind = kind, .detail = detail}, "POST",
                                   "https://print.example.nl/api/agent/login", text);
  };
  const std::string at = R"(Server niet bereikbaar: POST "https://print.example.nl/api/agent/login": )";
  using K = http::TransportError::Kind;
  using D = http::TransportError::Detail;
  const struct {
    const char* name;
    Error err;
    std::string want;
    // The address that was tried: the hint to type http:// is only for a
    // server on this computer.
    std::string url = "https://localhost:8443";
  } cases[] = {
      {"api message", NewAPIError({503, "Onderhoud, probeer het later.", "{}"}), "Onderhoud, probeer het later."},
      {"wrapped api message", Errorf("inloggen: %w", NewAPIError({401, "Onjuist wachtwoord.", ""})),
       "Onjuist wachtwoord."},
      {"api without message", NewAPIError({502, "", "<html>"}), "server antwoordde HTTP 502"},
      {"401 without message", NewAPIError({401, "", ""}),
       "server antwoordde HTTP 401. Onjuist e-mailadres of wachtwoord."},
      {"refused", refused_err, "Server niet bereikbaar: " + refused_err.Message() + refused_hint},
      {"unknown host", unknown_err, "Server niet bereikbaar: " + unknown_err.Message() + name_hint},
      {"malformed address", malformed_err, "Server niet bereikbaar: " + malformed_err.Message()},
      {"plain http at https", plain_err, "Server niet bereikbaar: " + plain_err.Message() + https_hint},
      {"text no such host", Error("dial tcp: lookup x: no such host"),
       "Server niet bereikbaar: dial tcp: lookup x: no such host" + name_hint},
      {"text refused", Error("dial tcp 1.2.3.4:443: connect: connection refused"),
       "Server niet bereikbaar: dial tcp 1.2.3.4:443: connect: connection refused" + refused_hint},
      {"curl plain http", transport(K::kTls, "OpenSSL/3.0.15: error:0A00010B:SSL routines::wrong version number"),
       at + "de server spreekt geen https (OpenSSL/3.0.15: error:0A00010B:SSL routines::wrong version number)" +
           https_hint},
      {"winhttp plain http", transport(K::kTls, "Fout in het beveiligde kanaal, WinHTTP 12157"),
       at + "beveiligde verbinding mislukt (Fout in het beveiligde kanaal, WinHTTP 12157)" + https_hint},
      {"winhttp plain http, no text", transport(K::kTls, "Windows-fout 12157"),
       at + "beveiligde verbinding mislukt (Windows-fout 12157)" + https_hint},
      {"winhttp security failure", transport(K::kTls, "Er is een beveiligingsfout opgetreden, WinHTTP 12175"),
       at + "beveiligde verbinding mislukt (Er is een beveiligingsfout opgetreden, WinHTTP 12175)"},
      {"curl certificate",
       transport(K::kTls, "SSL certificate problem: unable to get local issuer certificate", D::kCertificate),
       at + "certificaat van de server niet vertrouwd (SSL certificate problem: unable to get local issuer "
            "certificate)"},
      {"winhttp certificate",
       transport(K::kTls, "De certificaatketen is niet vertrouwd, WinHTTP 12045", D::kCertificate),
       at + "certificaat van de server niet vertrouwd (De certificaatketen is niet vertrouwd, WinHTTP 12045)"},
      {"curl refused",
       transport(K::kConnect, "Failed to connect to print.example.nl port 443 after 0 ms: Couldn't connect to server",
                 D::kRefused),
       at +
           "verbinding geweigerd (Failed to connect to print.example.nl port 443 after 0 ms: Couldn't connect to "
           "server)" +
           refused_hint},
      {"winhttp refused",
       transport(K::kConnect, "A connection with the server could not be established, WinHTTP 12029"),
       at + "geen verbinding mogelijk (A connection with the server could not be established, WinHTTP 12029)" +
           refused_hint},
      {"curl name", transport(K::kResolve, "Could not resolve host: print.example.nl"),
       at + "server niet gevonden (Could not resolve host: print.example.nl)" + name_hint},
      {"winhttp name", transport(K::kResolve, "The server name or address could not be resolved, WinHTTP 12007"),
       at + "server niet gevonden (The server name or address could not be resolved, WinHTTP 12007)" + name_hint},
      {"curl time-out", transport(K::kTimeout, "Operation timed out after 30001 milliseconds with 0 bytes received"),
       at + "geen antwoord op tijd (Operation timed out after 30001 milliseconds with 0 bytes received)" + late_hint},
      {"winhttp time-out", transport(K::kTimeout, "De bewerking is verlopen, WinHTTP 12002"),
       at + "geen antwoord op tijd (De bewerking is verlopen, WinHTTP 12002)" + late_hint},
      {"time-out of the exchange",
       http::ContextEndedError(expired, "POST", "https://print.example.nl/api/agent/login", kLoginClientTimeout),
       at + "geen antwoord binnen 30 s (context deadline exceeded)" + late_hint},
      {"plain http elsewhere", transport(K::kTls, "OpenSSL/3.0.15: error:0A00010B:SSL routines::wrong version number"),
       at + "de server spreekt geen https (OpenSSL/3.0.15: error:0A00010B:SSL routines::wrong version number)",
       "https://print.example.nl"},
      {"plain http elsewhere, winhttp", transport(K::kTls, "Fout in het beveiligde kanaal, WinHTTP 12157"),
       at + "beveiligde verbinding mislukt (Fout in het beveiligde kanaal, WinHTTP 12157)", "192.168.1.5:8443"},
      {"plain", Error("vul het serveradres in"), "vul het serveradres in"},
      {"revoked", ErrTokenRevoked(), "token ongeldig of ingetrokken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FriendlyError(c.err, c.url), c.want);
  }
}

TEST(FriendlyError, UnencryptedOnlyAcrossTheNetwork) {
  const struct {
    const char* url;
    bool unencrypted;
  } cases[] = {
      {"http://print.example.nl", true},     {"HTTP://10.0.0.5:8080/x", true},
      {"http://kassa:pw@192.168.1.2", true}, {"https://print.example.nl", false},
      {"http://127.0.0.1:8080", false},      {"http://localhost", false},
      {"http://[::1]:8080/api", false},      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(Unencrypted(c.url), c.unencrypted);
  }
}

}  // namespace
}  // namespace qb
