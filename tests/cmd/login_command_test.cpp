/*
 * Runs the login, logout, status and diagnose commands inside the test process, with string
 * streams for the terminal and a fake print server for the network. The configuration file names a
 * panel address where nothing listens, so a command works on the file itself; a test that serves
 * an agent's panel at that address sees the same command go through the running agent and its
 * store. The streams are emptied before a run, so output has to be checked before the next one.
 * Tests that serve a panel poll the status command until it answers, and cancel the context before
 * they wait for the serving thread.
 */
#include "cmd/login_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "base/format.h"
#include "base/json.h"
#include "cmd/diagnose_command.h"
#include "cmd/status_command.h"
#include "core/config/config.h"
#include "core/panel/ui.h"
#include "support/eventually.h"
#include "support/fake_print_server.h"
#include "support/policy_fixture.h"
#include "support/printer_listener.h"
#include "support/scratch.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <regex>

namespace qb {
namespace {

using namespace std::chrono_literals;
using test::FakePrintServer;
using test::Reply;
using ::testing::HasSubstr;
using ::testing::Not;

// The server's name for the device differs from the names that the tests send, such as "K2", so a
// check can tell which of the two a command shows or saves.
const char* const kAnswer = R"({"token":"tok-cli","device":{"id":8,"name":"Kassa 2"},"team":{"id":22,"name":"Zuid"},)"
                            R"("user":{"name":"Anna","email":"anna@example.nl"}})";

// Keeps one scratch folder, one server and one pair of output streams per test. GoogleTest builds
// a new fixture for each test, so no token or request carries over from one to the next.
class LoginCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This is the standing answer. A reply that a test queues with Enqueue is used up first, after
    // which requests get this one again; a test that calls Handle for the same path replaces it.
    server_.Handle("/api/agent/login", Reply(200, kAnswer));
    // The panel address is a port that nothing listens on, until a test
    // serves an agent's panel there.
    auto port = test::ClosedPort();
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a panel
    // address that was not set.
    ASSERT_TRUE(port);
    ui_addr_ = "127.0.0.1:" + std::to_string(*port);
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before a command opens it.
    std::ofstream(os::Path(ConfigPath())) << R"({"ui_addr":")" << ui_addr_ << R"("})";
  }

  // Puts --config in front of the arguments, so a test gives just those it is about. The input
  // holds what a user would type, one line per question in the order asked; an empty line is an
  // empty answer.
  int Run(bool login, std::vector<std::string> args, const std::string& input) {
    args.insert(args.begin(), {"--config", ConfigPath()});
    std::istringstream in(input);
    out_.str("");
    err_.str("");
    return login ? LoginCommand(args, in, out_, err_) : LogoutCommand(args, in, out_, err_);
  }
  std::string ConfigPath() const { return dir_.Text("config.json"); }
  // Opens a new store on the file each time, so it shows what was written to disk and not what a
  // running agent's store has in memory.
  Config Saved() const { return NewConfigStore(ConfigPath()).value()->Get(); }

  // Gives 0 when an agent answers at the panel address and 1 when none does. Tests poll it to
  // learn that the panel is up, and then find the output of the last poll in out_.
  int Status() {
    out_.str("");
    err_.str("");
    return StatusCommand({"--config", ConfigPath()}, out_, err_);
  }

  test::ScratchDir dir_;
  FakePrintServer server_;
  std::ostringstream out_, err_;
  std::string ui_addr_;
};

TEST_F(LoginCommandTest, ScriptedSignIn) {
  // Both ways to give a value are used here, "--server URL" as two arguments and "--email=ADRES"
  // as one. The input is the password line and nothing else.
  ASSERT_EQ(Run(true, {"--server", server_.URL(), "--email=anna@example.nl", "--password-stdin", "--device", "K2"},
                "Sup3rGeheim\n"),
            0)
      << err_.str();
  // No agent runs: what comes next is said.
  EXPECT_EQ(out_.str(),
            "Ingelogd als anna@example.nl, team Zuid, apparaat \"Kassa 2\".\n"
            "Start nu de agent (of start hem opnieuw) om te printen: het programma Quillbark, of quillbark-agent "
            "zonder venster.\n");
  EXPECT_EQ(err_.str(), "");
  const Config cfg = Saved();
  EXPECT_EQ(cfg.Token, "tok-cli");
  EXPECT_EQ(cfg.ServerURL, server_.URL());
  auto body = json::Parse(server_.Requests().at(0).body).value();
  EXPECT_EQ(body["password"], "Sup3rGeheim");
  // The name asked for goes to the server, while the message above shows "Kassa 2", the name that
  // came back.
  EXPECT_EQ(body["device_name"], "K2");
  EXPECT_THAT(test::ReadAll(dir_.path() / "config.json"), Not(HasSubstr("Sup3rGeheim")));
}

TEST_F(LoginCommandTest, AsksAndOffersTheTeams) {
  server_.Enqueue("/api/agent/login", Reply(409, R"({"teams":[{"id":11,"name":"Noord"},{"id":22,"name":"Zuid"}]})"));
  // Five answers: the address, the e-mail address, the password, an empty device name, and 2 for
  // the second team in the list. The queued 409 brings up the list; the request after it gets the
  // standing answer.
  ASSERT_EQ(Run(true, {}, server_.URL() + "\nanna@example.nl\nSup3rGeheim\n\n2\n"), 0) << err_.str();
  const std::string shown = out_.str();
  EXPECT_THAT(shown, HasSubstr("Serveradres: "));
  EXPECT_THAT(shown, HasSubstr("E-mailadres: "));
  EXPECT_THAT(shown, HasSubstr("Wachtwoord: "));
  EXPECT_THAT(shown, HasSubstr("Apparaatnaam"));
  EXPECT_THAT(shown,
              HasSubstr("Dit account hoort bij meerdere teams:\n  1. Noord  (--team 11)\n  2. Zuid  (--team 22)\n"));
  EXPECT_THAT(shown, HasSubstr("Ingelogd als anna@example.nl, team Zuid"));
  EXPECT_THAT(shown, Not(HasSubstr("Sup3rGeheim")));
  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The first request goes without a team, since the choice is not known yet. The second carries
  // the team's own id: number 2 in the list becomes 22.
  EXPECT_FALSE(json::Parse(reqs[0].body).value().contains("team_id"));
  EXPECT_EQ(json::Parse(reqs[1].body).value()["team_id"], 22);
  EXPECT_EQ(Saved().Token, "tok-cli");
}

TEST_F(LoginCommandTest, TheSavedValuesAreTheDefaults) {
  {
    // The store lives in its own block, so it is gone before the command opens the same file.
    auto store = NewConfigStore(ConfigPath()).value();
    ASSERT_TRUE(store->Update([this](Config& c) { c.ServerURL = server_.URL(); }));
  }
  // The empty first line takes the saved address. No e-mail address is saved yet, so that question
  // comes without a value in brackets.
  ASSERT_EQ(Run(true, {}, "\nanna@example.nl\npw\nKassa\n"), 0) << err_.str();
  EXPECT_THAT(out_.str(), HasSubstr("Serveradres [" + server_.URL() + "]: "));
  EXPECT_THAT(out_.str(), HasSubstr("E-mailadres: "));
  // Once signed in, the address, the e-mail address and the device name
  // that the server gave are each offered, and an empty answer takes it.
  ASSERT_EQ(Run(true, {}, "\n\npw\n\n"), 0) << err_.str();
  // The typed answers are not echoed into the output, so the questions stand directly behind one
  // another. The line break after the password question is the command's own, as the user's is not
  // shown there.
  EXPECT_THAT(out_.str(), HasSubstr("Serveradres [" + server_.URL() +
                                    "]: E-mailadres [anna@example.nl]: Wachtwoord: \n"
                                    "Apparaatnaam [Kassa 2]: "));
  auto offered = json::Parse(server_.Requests().back().body).value();
  EXPECT_EQ(offered["email"], "anna@example.nl");
  EXPECT_EQ(offered["device_name"], "Kassa 2");
  // With the password on standard input nothing is asked: the saved
  // address and name are used as they are.
  ASSERT_EQ(Run(true, {"--email", "anna@example.nl", "--password-stdin"}, "pw\n"), 0) << err_.str();
  EXPECT_THAT(out_.str(), Not(HasSubstr("Serveradres")));
  EXPECT_THAT(out_.str(), Not(HasSubstr("Apparaatnaam")));
  // One request for each of the three runs, so the last one belongs to the run with
  // --password-stdin.
  ASSERT_EQ(server_.Requests().size(), 3u);
  auto body = json::Parse(server_.Requests().back().body).value();
  EXPECT_EQ(body["password"], "pw");
  EXPECT_EQ(body["device_name"], "Kassa 2");  // the name the server gave at the first sign-in
}

// With --password-stdin a value that is not given is an error naming its
// flag, never a question that would read the password line.
TEST_F(LoginCommandTest, WithThePasswordOnStandardInputNothingIsAsked) {
  EXPECT_EQ(Run(true, {"--email", "a@b.nl", "--password-stdin"}, "pw\n"), 2);
  EXPECT_EQ(err_.str(), "geef --server op: met --password-stdin wordt niets gevraagd\n");
  // With the address given, the next missing value is named: one error at a time, in the order in
  // which the questions would have come.
  EXPECT_EQ(Run(true, {"--server", server_.URL(), "--password-stdin"}, "pw\n"), 2);
  EXPECT_EQ(err_.str(), "geef --email op: met --password-stdin wordt niets gevraagd\n");
  EXPECT_EQ(out_.str(), "");
  EXPECT_TRUE(server_.Requests().empty());

  // Several teams: named with how to choose, not asked.
  server_.Handle("/api/agent/login", Reply(409, R"({"teams":[{"id":11,"name":"Noord"},{"id":22,"name":"Zuid"}]})"));
  // The second input line would be a good answer to a team question. That the run still ends with
  // 1, after a single request, shows that the line is not taken as a choice.
  EXPECT_EQ(Run(true, {"--server", server_.URL(), "--email", "a@b.nl", "--password-stdin"}, "pw\n2\n"), 1);
  EXPECT_EQ(err_.str(),
            "Dit account hoort bij meerdere teams; kies er een met --team:\n  --team 11   Noord\n  --team 22   Zuid\n");
  EXPECT_EQ(server_.Requests().size(), 1u);
}

// What is left empty is named at once, before the next question, and
// nothing is sent or saved.
TEST_F(LoginCommandTest, WhatIsLeftEmptyIsNamedAtOnce) {
  const std::string url = server_.URL();
  // last_question is what the output must end with, so a further question after the empty answer
  // fails the case. In the third case "Kassa" is ready as a device name, yet the run has to stop
  // at the password before it. An answer of blanks counts as empty, and so does "--email=", which
  // ends with 1 like an empty answer and not with 2 like a flag without a value.
  const struct {
    std::vector<std::string> args;
    std::string input, error, last_question;
  } cases[] = {
      {{}, "\n", "vul het serveradres in\n", "Serveradres: "},
      {{}, url + "\n \n", "vul je e-mailadres in\n", "E-mailadres: "},
      {{}, url + "\nanna@example.nl\n\nKassa\n", "vul je wachtwoord in\n", "Wachtwoord: \n"},
      {{"--server", url, "--email", "a@b.nl", "--device", "K"}, "\n", "vul je wachtwoord in\n", "Wachtwoord: \n"},
      {{"--server", url, "--email", "a@b.nl", "--password-stdin"}, "", "vul je wachtwoord in\n", ""},
      {{"--server", url, "--email", "a@b.nl", "--password-stdin"}, "\n", "vul je wachtwoord in\n", ""},
      {{"--server", url, "--email=", "--password-stdin"}, "pw\n", "vul je e-mailadres in\n", ""},
  };
  // Taken once before the loop: the file must still be the same after the last case, so a save in
  // one of them shows at the end.
  const std::string saved = test::ReadAll(dir_.path() / "config.json");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error + c.input);
    EXPECT_EQ(Run(true, c.args, c.input), 1);
    EXPECT_EQ(err_.str(), c.error);
    EXPECT_TRUE(out_.str().ends_with(c.last_question)) << out_.str();
  }
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(test::ReadAll(dir_.path() / "config.json"), saved);
}

TEST_F(LoginCommandTest, ARefusalShowsTheFriendlyText) {
  server_.Handle("/api/agent/login", Reply(401, R"({"message":"Onjuist e-mailadres of wachtwoord."})"));
  EXPECT_EQ(
      Run(true, {"--server", server_.URL(), "--email", "a@b.nl", "--password-stdin", "--device", "K"}, "Sup3rGeheim\n"),
      1);
  // The server's own message is the whole error, without a status code or other words around it.
  EXPECT_EQ(err_.str(), "Onjuist e-mailadres of wachtwoord.\n");
  EXPECT_THAT(out_.str() + err_.str(), Not(HasSubstr("Sup3rGeheim")));
  EXPECT_EQ(Saved().Token, "");
}

// In a terminal a wrong team number is asked again, three times at most.
TEST_F(LoginCommandTest, AWrongTeamChoiceIsAskedAgain) {
  server_.Handle("/api/agent/login", Reply(409, R"({"teams":[{"id":11,"name":"Noord"},{"id":22,"name":"Zuid"}]})"));
  const std::string wrong = "Ongeldige keuze: kies een nummer van 1 tot en met 2.\n";
  // 7 is beyond the list, "Noord" is a name instead of a number and 0 is below the list, which
  // makes three wrong answers. The 1 after them would be right but comes too late.
  EXPECT_EQ(Run(true, {"--server", server_.URL(), "--email", "a@b.nl", "--device", "K"}, "pw\n7\nNoord\n0\n1\n"), 1);
  EXPECT_EQ(err_.str(), wrong + wrong + wrong);
  // Without a choice there is no second request; the one counted here is the request that brought
  // the list of teams.
  EXPECT_EQ(server_.Requests().size(), 1u);

  server_.Handle("/api/agent/login", Reply(200, kAnswer));
  // The next request gets this list and the one after it the good answer set above, so the sign-in
  // succeeds once a valid number is given.
  server_.Enqueue("/api/agent/login", Reply(409, R"({"teams":[{"id":11,"name":"Noord"},{"id":22,"name":"Zuid"}]})"));
  EXPECT_EQ(Run(true, {"--server", server_.URL(), "--email", "a@b.nl", "--device", "K"}, "pw\n7\n2\n"), 0);
  EXPECT_EQ(err_.str(), wrong);
  EXPECT_EQ(json::Parse(server_.Requests().back().body).value()["team_id"], 22);
}

// These are errors in the command line itself, found with an empty input and without a request,
// and they end with 2. A word that is itself an option does not count as a value: in the last case
// --email is the one that lacks something. A team id of 0 is refused just like one that is no
// number.
TEST_F(LoginCommandTest, WrongFlags) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--bogus"}, "onbekende optie: --bogus\n"},
      {{"--team", "x"}, "ongeldig team-id: \"x\"\n"},
      {{"--team", "0"}, "ongeldig team-id: \"0\"\n"},
      {{"--email"}, "optie --email mist een waarde\n"},
      {{"--email", "--password-stdin"}, "optie --email mist een waarde\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    EXPECT_EQ(Run(true, c.args, ""), 2);
    EXPECT_EQ(err_.str(), c.error);
  }
  // --config as well, in every command.
  std::istringstream in;
  err_.str("");
  // Called directly, because Run would put a complete --config in front.
  EXPECT_EQ(LoginCommand({"--config"}, in, out_, err_), 2);
  EXPECT_EQ(err_.str(), "optie --config mist een waarde\n");
  err_.str("");
  EXPECT_EQ(StatusCommand({"--config", "--server"}, out_, err_), 2);
  EXPECT_EQ(err_.str(), "optie --config mist een waarde\n");
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(LoginCommandTest, LogoutForgetsTheToken) {
  server_.Handle("/api/agent/logout", Reply(204));
  ASSERT_EQ(Run(true, {"--server", server_.URL(), "--email", "a@b.nl", "--password-stdin", "--device", "K"}, "pw\n"),
            0);
  ASSERT_EQ(Run(false, {}, ""), 0) << err_.str();
  EXPECT_EQ(out_.str(), "Afgemeld.\n");
  EXPECT_EQ(Saved().Token, "");
  // Signing out clears the token but keeps the address, which the next sign-in can then offer as
  // its default.
  EXPECT_EQ(Saved().ServerURL, server_.URL());
  EXPECT_EQ(server_.Requests().back().target, "/api/agent/logout");
  EXPECT_EQ(Run(false, {"--nope"}, ""), 2);
}

// What the administrator fixed is neither asked nor to be given, and a
// sign-out that the administrator switched off is refused.
TEST_F(LoginCommandTest, TheAdministratorsPolicies) {
  json::Value values = json::Value::object();
  values["ServerURL"] = server_.URL();
  // The variable is filled in at sign-in: the server must get "Kassa " with this computer's name
  // behind it, as checked below.
  values["DeviceName"] = "Kassa %COMPUTERNAME%";
  values["AllowSignOut"] = 0;
  test::PolicyFixture policies(values);
  // The other values are complete in both runs, so the fixed one is the sole reason for the
  // refusal. It comes before anything is sent.
  EXPECT_EQ(Run(true, {"--server", "https://elders.example", "--email", "a@b.nl", "--password-stdin"}, "pw\n"), 2);
  EXPECT_THAT(err_.str(), HasSubstr("het serveradres is ingesteld door de beheerder (" + server_.URL() + ")"));
  EXPECT_EQ(Run(true, {"--device", "K", "--email", "a@b.nl", "--password-stdin"}, "pw\n"), 2);
  EXPECT_THAT(err_.str(), HasSubstr("ingesteld door de beheerder; laat --device weg"));
  EXPECT_TRUE(server_.Requests().empty());

  // Asked are the e-mail address and the password alone.
  ASSERT_EQ(Run(true, {}, "anna@example.nl\nSup3rGeheim\n"), 0) << err_.str();
  // The fixed address is shown in place of its question. The input above therefore has two lines,
  // and a question too many would take the wrong one.
  EXPECT_THAT(out_.str(), HasSubstr("Serveradres: " + server_.URL() + " (ingesteld door de beheerder)\n"));
  EXPECT_THAT(out_.str(), Not(HasSubstr("Apparaatnaam")));
  auto body = json::Parse(server_.Requests().at(0).body).value();
  EXPECT_EQ(body["device_name"], "Kassa " + os::HostName());
  EXPECT_EQ(Saved().ServerURL, server_.URL());

  // The refusal leaves the token in place, which the agent started below needs: it opens the same
  // file and so begins signed in.
  EXPECT_EQ(Run(false, {}, ""), 1);
  EXPECT_EQ(err_.str(), "Afmelden is uitgeschakeld door de beheerder.\n");
  EXPECT_EQ(Saved().Token, "tok-cli");

  // A running agent shows what is fixed, and refuses another sign-in.
  auto store = NewConfigStore(ConfigPath()).value();
  auto agent = std::make_shared<Agent>(store, "", std::make_shared<PrintLog>(dir_.Text("print-log.csv")));
  auto ui = std::make_shared<UI>(agent, store, ui_addr_);
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The serving thread holds its own reference to the panel and its own copy of the context, so
  // neither depends on the variables of the test.
  auto serving = std::async(std::launch::async, [ui, c = ctx] { return ui->Serve(c); });
  (void)test::Eventually([this] { return Status() == 0; }, 4s);
  EXPECT_THAT(out_.str(), HasSubstr("Server:       " + server_.URL() + " (ingesteld door de beheerder)\n"));
  EXPECT_THAT(out_.str(), HasSubstr("Afmelden:     uitgeschakeld (ingesteld door de beheerder)\n"));
  // The server named the device otherwise than the policy does.
  EXPECT_THAT(out_.str(), HasSubstr("Apparaat:     Kassa 2 (de beheerder stelt \"Kassa " + os::HostName() +
                                    "\" in; dat geldt vanaf de volgende aanmelding)\n"));
  // The account differs from the one signed in, so a success would replace the token; the store is
  // checked for that right after.
  EXPECT_EQ(Run(true, {"--email", "b@c.nl", "--password-stdin"}, "pw\n"), 1);
  EXPECT_THAT(err_.str(), HasSubstr("Deze computer is al ingelogd en afmelden is uitgeschakeld door de beheerder"));
  EXPECT_EQ(store->Get().Token, "tok-cli");
  // Cancel comes first, because get waits for Serve to return and Serve runs until its context
  // ends.
  cancel();
  EXPECT_TRUE(serving.get());
}

// Signed out already: logout says so, asks no server and writes no file.
TEST_F(LoginCommandTest, LogoutWhenSignedOutSaysSoAndWritesNothing) {
  const struct {
    std::string name;
    std::string config;  // relative to the scratch folder
  } cases[] = {
      {"a configuration without a token", "config.json"},
      {"no configuration yet", "nieuw/config.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = test::ReadAll(dir_.path() / "config.json");
    std::istringstream in;
    out_.str("");
    err_.str("");
    // Called directly, since the cases differ in the configuration path that Run fixes.
    EXPECT_EQ(LogoutCommand({"--config", dir_.Text(c.config)}, in, out_, err_), 0);
    EXPECT_EQ(out_.str(), "Niet ingelogd.\n");
    EXPECT_EQ(err_.str(), "");
    EXPECT_EQ(test::ReadAll(dir_.path() / "config.json"), before);
    // Looking for a configuration must not create its folder either.
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "nieuw"));
  }
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(LoginCommandTest, ARunningAgentSignsInAndOutItself) {
  EXPECT_EQ(Status(), 1);
  // Checked before the panel is served. It also proves that the address was free, so the answers
  // further on come from this test's own agent.
  EXPECT_EQ(err_.str(), "Er antwoordt geen Quillbark-agent op http://" + ui_addr_ + ".\n");

  // The agent's own store on the same file, and its panel at the address.
  auto store = NewConfigStore(ConfigPath()).value();
  auto agent = std::make_shared<Agent>(store, "", std::make_shared<PrintLog>(dir_.Text("print-log.csv")));
  auto ui = std::make_shared<UI>(agent, store, ui_addr_);
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto serving = std::async(std::launch::async, [ui, c = ctx] { return ui->Serve(c); });

  // Queued now for the sign-in further down; the sign-out in between must leave the server alone,
  // which the empty list of requests confirms.
  server_.Enqueue("/api/agent/login", Reply(409, R"({"teams":[{"id":11,"name":"Noord"},{"id":22,"name":"Zuid"}]})"));
  (void)test::Eventually([this] { return Status() == 0; }, 4s);
  EXPECT_THAT(out_.str(), HasSubstr("Ingelogd:     nee\n"));
  EXPECT_THAT(out_.str(), HasSubstr("Inloggen:     quillbark-agent login, of in het venster op http://" + ui_addr_));
  // Not signed in: the agent is asked nothing further.
  ASSERT_EQ(Run(false, {}, ""), 0) << err_.str();
  EXPECT_EQ(out_.str(), "Niet ingelogd.\n");
  EXPECT_TRUE(server_.Requests().empty());

  // The address has a blank on either side, and the message below shows it without them. Server
  // and device are given as flags, so the input has to answer just the password and the team.
  ASSERT_EQ(
      Run(true, {"--server", server_.URL(), "--email", " anna@example.nl ", "--device", "K2"}, "Sup3rGeheim\n2\n"), 0)
      << err_.str();
  EXPECT_THAT(out_.str(),
              HasSubstr("Dit account hoort bij meerdere teams:\n  1. Noord  (--team 11)\n  2. Zuid  (--team 22)\n"));
  EXPECT_THAT(out_.str(), HasSubstr("Ingelogd als anna@example.nl, team Zuid, apparaat \"Kassa 2\".\n"));
  // The running agent's store changed, not only the file.
  EXPECT_EQ(store->Get().Token, "tok-cli");
  // The choice travels through the running agent too: number 2 in the list reaches the server as
  // id 22.
  EXPECT_EQ(json::Parse(server_.Requests().back().body).value()["team_id"], 22);

  ASSERT_EQ(Status(), 0) << err_.str();
  EXPECT_THAT(out_.str(), HasSubstr("Ingelogd:     ja, als anna@example.nl\n"));
  EXPECT_THAT(out_.str(), HasSubstr("Team:         Zuid\n"));
  EXPECT_THAT(out_.str(), HasSubstr("Laatste prints:\n"));
  EXPECT_THAT(out_.str(), Not(HasSubstr("tok-cli")));
  // The agent went through it: no word on starting one.
  EXPECT_THAT(out_.str(), Not(HasSubstr("Start nu de agent")));

  // Each printer with its state, as the page shows it.
  const int closed = test::ClosedPort().value();
  // Nothing listens on this port, so checking the printer gives the state Offline. The test waits
  // until the agent has a state, because the status shows what the agent knows at that moment.
  ASSERT_TRUE(store->Update([closed](Config& c) { c.NetworkPrinters = {{"Bon", "127.0.0.1", closed}}; }));
  (void)agent->CheckPrinters();
  (void)test::Eventually([&agent] { return !agent->PrinterStates().empty(); }, 5s);
  ASSERT_EQ(Status(), 0) << err_.str();
  EXPECT_THAT(out_.str(),
              HasSubstr(Sprintf("  Bon  net:127.0.0.1:%d (netwerk)  nog geen ID  Offline (sinds ", closed)));

  server_.Handle("/api/agent/logout", Reply(204));
  ASSERT_EQ(Run(false, {}, ""), 0) << err_.str();
  EXPECT_EQ(out_.str(), "Afgemeld.\n");
  // Read from the agent's store and not through Saved, to show that the running agent itself is
  // signed out.
  EXPECT_EQ(store->Get().Token, "");
  EXPECT_EQ(server_.Requests().back().target, "/api/agent/logout");

  cancel();
  EXPECT_TRUE(serving.get());
}

// The commands write every moment in one form, the agent log's, in local
// time: "2026/12/15 09:30:05", in the status and the report alike.
TEST_F(LoginCommandTest, EveryMomentHasTheOneForm) {
  // Puts the data folder inside the scratch folder, away from that of the computer that runs the
  // tests.
  test::ScopedEnv data("ProgramData", dir_.Text("data"));
  auto store = NewConfigStore(ConfigPath()).value();
  // The agent and the test share this one log object, so the row appended below is there for the
  // agent to show.
  auto print_log = std::make_shared<PrintLog>(dir_.Text("print-log.csv"));
  auto agent = std::make_shared<Agent>(store, "", print_log);
  auto ui = std::make_shared<UI>(agent, store, ui_addr_);
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto serving = std::async(std::launch::async, [ui, c = ctx] { return ui->Serve(c); });
  (void)test::Eventually([this] { return Status() == 0; }, 4s);
  ASSERT_EQ(Run(true, {"--server", server_.URL(), "--email", "anna@example.nl", "--password-stdin", "--device", "K2"},
                "pw\n"),
            0)
      << err_.str();
  // A print, and a printer in a state that shows with its start.
  PrintLogEntry printed;
  printed.ID = 7;
  printed.Title = "Bon";
  printed.Printer = "Bon";
  printed.Bytes = 12;
  printed.Copies = 1;
  printed.OK = true;
  printed.At = std::chrono::system_clock::now();
  // The log is read by server and e-mail address, so both must be those of the account that signed
  // in above.
  printed.UserEmail = "anna@example.nl";
  printed.Server = server_.URL();
  print_log->Append(printed);
  const int closed = test::ClosedPort().value();
  ASSERT_TRUE(store->Update([closed](Config& c) { c.NetworkPrinters = {{"Bon", "127.0.0.1", closed}}; }));
  (void)agent->CheckPrinters();
  (void)test::Eventually([&agent] { return !agent->PrinterStates().empty(); }, 5s);

  const struct {
    std::string name;
    std::function<int()> run;
    // The appended print and the start of the printer's state make two; the report must show at
    // least one more.
    std::size_t at_least;  // moments that the output shows
  } cases[] = {
      {"status", [this] { return Status(); }, 2},
      {"diagnose",
       [this] {
         out_.str("");
         err_.str("");
         return DiagnoseCommand({"--config", ConfigPath()}, out_, err_);
       },
       3},
  };
  // Anything that looks like a date, with the time that follows it.
  const std::regex moment(R"(\d{4}[-/.]\d{2}[-/.]\d{2}(?:[T ][0-9:.+Z-]*)?)");
  const std::regex one_form(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.run(), 0) << err_.str();
    const std::string text = out_.str();
    std::size_t seen = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), moment); it != std::sregex_iterator(); ++it, ++seen) {
      EXPECT_TRUE(std::regex_match(it->str(), one_form)) << it->str() << " in\n" << text;
    }
    // Without this lower bound the loop would pass on an output that shows no moments.
    EXPECT_GE(seen, c.at_least) << text;
    EXPECT_THAT(text, HasSubstr("Offline (sinds ")) << text;
  }
  cancel();
  EXPECT_TRUE(serving.get());
}

TEST_F(LoginCommandTest, AnAgentOfAnotherConfigurationIsPassedBy) {
  // An agent of another configuration file answers at the panel address.
  auto other = NewConfigStore(dir_.Text("ander.json")).value();
  // This agent listens at the very address that the command's configuration names, but keeps its
  // settings in ander.json. The address alone would thus lead the command to the wrong agent.
  auto agent = std::make_shared<Agent>(other, "", std::make_shared<PrintLog>(dir_.Text("print-log.csv")));
  auto ui = std::make_shared<UI>(agent, other, ui_addr_);
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto serving = std::async(std::launch::async, [ui, c = ctx] { return ui->Serve(c); });
  (void)test::Eventually([this] { return Status() == 0; }, 4s);

  ASSERT_EQ(Run(true, {"--server", server_.URL(), "--email", "a@b.nl", "--password-stdin", "--device", "K"}, "pw\n"), 0)
      << err_.str();
  // The token landed in the command's own file and the other agent's store stayed empty, so the
  // sign-in did not go through that agent.
  EXPECT_EQ(Saved().Token, "tok-cli");
  EXPECT_EQ(other->Get().Token, "");
  cancel();
  EXPECT_TRUE(serving.get());
}

TEST_F(LoginCommandTest, DiagnoseWithoutARunningAgentReadsTheFilesAndKeepsTheTokenOut) {
  // No list of teams is queued, so the server accepts the first request and the final 2 is left
  // unread.
  ASSERT_EQ(Run(true, {}, server_.URL() + "\nanna@example.nl\nSup3rGeheim\n\n2\n"), 0) << err_.str();
  // Takes the full arguments, unlike Run, because the calls below also use another configuration
  // path and an unknown option.
  const auto diagnose = [this](const std::vector<std::string>& args) {
    out_.str("");
    err_.str("");
    return DiagnoseCommand(args, out_, err_);
  };
  ASSERT_EQ(diagnose({"--config", ConfigPath()}), 0) << err_.str();
  const std::string report = out_.str();
  EXPECT_THAT(report, HasSubstr("(geen agent actief)"));
  // The report says that a token is there without showing it; the checks below look for the token
  // and the password themselves.
  EXPECT_THAT(report, HasSubstr("token:         aanwezig\n"));
  EXPECT_THAT(report, HasSubstr("Account:       anna@example.nl\n"));
  EXPECT_THAT(report, Not(HasSubstr("tok-cli")));
  EXPECT_THAT(report, Not(HasSubstr("Sup3rGeheim")));

  // A configuration that does not read still gives a report, saying so.
  std::ofstream(os::Path(ConfigPath())) << "{kapot";
  // A damaged file still ends with 0, since the report is meant for just such a case. The token
  // that was in the file is overwritten, so it counts as missing.
  ASSERT_EQ(diagnose({"--config", ConfigPath()}), 0);
  EXPECT_THAT(out_.str(), HasSubstr("Let op:        config " + ConfigPath() + " is ongeldig"));
  EXPECT_THAT(out_.str(), HasSubstr("token:         ontbreekt\n"));
  // A fresh installation: no configuration yet, and no warning for it.
  const std::string fresh = dir_.Text("nieuw/config.json");
  // A missing file and a damaged one are told apart: the first is the normal state before the
  // first start and gets no warning.
  ASSERT_EQ(diagnose({"--config", fresh}), 0);
  EXPECT_THAT(out_.str(), HasSubstr("Configuratie:  " + fresh + " (nog niet aangemaakt)\n"));
  EXPECT_THAT(out_.str(), Not(HasSubstr("Let op:")));
  EXPECT_EQ(diagnose({"--onbekend"}), 2);
}

}  // namespace
}  // namespace qb
