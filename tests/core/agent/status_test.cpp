// The status snapshot and its JSON form, from a real agent's live state.
#include <gtest/gtest.h>

#include "agent_harness.h"
#include "base/text.h"
#include "base/version.h"
#include "support/result_matchers.h"

namespace qb {
namespace {

using test::AgentHarness;
using test::IsOk;
using test::JSONReply;
using test::LogCapture;

class StatusTest : public AgentHarness {
 protected:
  // Each call asks the agent anew, so a value kept from an earlier call does not follow later
  // changes; take a new one after every step.
  json::Value Snapshot() const { return ToJSON(agent_->Status()); }
};

TEST_F(StatusTest, AFreshInstallation) {
  Start();
  // The whole document is compared below, so the agent must have come to rest first: a field that
  // still changes during the start would make the test fail now and then.
  ASSERT_TRUE(LogCapture::WaitFor(test::kIdle));
  const qb::Status s = agent_->Status();
  json::Value want = json::Value::object();
  want["version"] = AgentVersion();
  want["logged_in"] = false;
  want["connected"] = false;
  want["server_url"] = "";
  want["team_name"] = "";
  want["device_name"] = "";
  want["user_email"] = "";
  want["notice"] = "";
  // Copied from the same snapshot, so the test pins that the key is there and agrees with the
  // field, not which value it has.
  want["pdf_supported"] = s.PDFSupported;
  want["last_error"] = "Niet ingelogd";
  want["last_contact"] = nullptr;
  // Lists without content stand as null here, not as [], so a reader of this JSON must accept null
  // where a list can come.
  want["printers"] = nullptr;
  want["local_printers"] = nullptr;
  want["recent"] = nullptr;
  want["config_path"] = dir_.Text("config.json");
  want["log_path"] = dir_.Text("logs/quillbark-agent.log");
  want["print_log_path"] = dir_.Text("logs/print-log.csv");
  want["queues"] = nullptr;
  // Without administrator policies everything is allowed and nothing fixed.
  want["allow_sign_out"] = true;
  want["show_test_print"] = true;
  want["update_feed"] = "";
  want["policy_device_name"] = "";
  // Without an update feed, no newer version and no refusal.
  want["update"] = nullptr;
  want["update_refusal"] = "";
  want["managed"] = nullptr;
  // Compared as text, so a key too many fails the test just as a missing one does.
  EXPECT_EQ(json::Compact(ToJSON(s)), json::Compact(want));
}

TEST_F(StatusTest, SignedInPollingAndThenSignedOutByTheServer) {
  SignIn();
  server_.Handle("/api/agent/hello",
                 HelloReply(R"([{"id":4,"key":"net:127.0.0.1:1","name":"Bon","label":null,"columns":48,)"
                            R"("codepage":"cp858"}])",
                            0));
  server_.Handle("/api/agent/jobs/8/result", test::JSONReply(200, "{}"));
  Start();
  // The poll must be open before the job is handed over.
  ASSERT_TRUE(WaitRequests("/api/agent/jobs/next", 1));
  Deliver(R"({"id":8,"printer_key":"net:127.0.0.1:1","title":"Bon <8>","copies":1,"data_base64":"QQ=="})");
  // The job's report reaching the server shows that the print attempt has ended, so its outcome
  // can be looked for under "recent".
  ASSERT_TRUE(WaitRequests("/api/agent/jobs/8/result", 1));
  ASSERT_TRUE(WaitStatus([](const LiveStatus& s) { return s.Connected; }));

  json::Value v = Snapshot();
  EXPECT_EQ(v["logged_in"], true);
  EXPECT_EQ(v["connected"], true);
  EXPECT_EQ(v["last_error"], "");
  // The time is read from the agent a second time; the two agree only as long as no new contact
  // falls between the snapshot and this line.
  EXPECT_EQ(v["last_contact"], FormatRFC3339(*agent_->status().LastSeen));
  EXPECT_EQ(json::Compact(v["printers"]),
            R"([{"id":4,"key":"net:127.0.0.1:1","name":"Bon","label":null,"columns":48,"codepage":"cp858"}])");
  ASSERT_EQ(v["recent"].size(), 1U);
  // The job carried only the printer's key; the name shown comes from the list in the hello
  // answer.
  EXPECT_EQ(v["recent"][0]["printer"], "Bon");
  EXPECT_EQ(v["recent"][0]["ok"], false);
  EXPECT_TRUE(v["recent"][0].contains("error"));
  EXPECT_NE(json::Compact(v).find(R"("title":"Bon \u003c8\u003e")"), std::string::npos);

  // The server revokes the token at the next poll.
  server_.Enqueue("/api/agent/jobs/next", JSONReply(401, ""));
  // The 401 is queued before the open poll is let go, so that it is ready when the agent polls
  // again.
  server_.Release();
  ASSERT_TRUE(LogCapture::WaitFor(test::kIdle));
  ASSERT_TRUE(WaitStatus([](const LiveStatus& s) { return s.LastError == "Niet ingelogd"; }));
  v = Snapshot();
  EXPECT_EQ(v["logged_in"], false);
  EXPECT_EQ(v["connected"], false);
  EXPECT_EQ(v["notice"], "Deze computer is afgemeld (token ingetrokken of verlopen). Log opnieuw in.");
  // Signing out clears the printers, but the server address, the user's e-mail, the recent jobs
  // and the last contact stay.
  EXPECT_EQ(v["server_url"], server_.URL());
  EXPECT_EQ(v["user_email"], "kassa@example.nl");
  EXPECT_EQ(v["printers"], nullptr);
  EXPECT_EQ(v["recent"].size(), 1U);
  EXPECT_TRUE(v["last_contact"].is_string());
}

TEST_F(StatusTest, WithoutAnAgentLogTheLogPathIsEmpty) {
  // This agent is never started; a snapshot can be taken all the same.
  agent_ = std::make_unique<Agent>(store_, "", print_log_);
  EXPECT_EQ(Snapshot()["log_path"], "");
}

TEST(DecodeStatusTest, EveryFormOfTheSnapshot) {
  Status full;
  full.Version = "0.2.1";
  full.LoggedIn = true;
  full.Connected = true;
  full.TeamName = "Noord";
  full.LastSeen = std::chrono::system_clock::time_point(std::chrono::seconds(1765800000));
  full.Printers = {ServerPrinter{}};
  full.Local = {PrinterInfo{"net:10.0.0.5:9100", "Bar", "network"}};
  PrintLogEntry e;
  e.ID = 42;
  e.Copies = 3;
  e.At = full.LastSeen;
  // An entry with nothing set travels beside the filled one, so absent values must survive the
  // trip too.
  full.Recent = std::vector<PrintLogEntry>{e, PrintLogEntry{}};
  full.PrintLogPath = "/data/print-log.csv";
  full.Queues = {LaneQueue{.Key = "net:10.0.0.5:9100", .Waiting = 3, .Since = *full.LastSeen}};
  auto back = DecodeStatus(json::Compact(ToJSON(full)));
  ASSERT_THAT(back, IsOk());
  // Both sides are written out again and compared as text, which covers every field that the JSON
  // form carries.
  EXPECT_EQ(json::Compact(ToJSON(*back)), json::Compact(ToJSON(full)));

  auto empty = DecodeStatus(json::Compact(ToJSON(Status{})));
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->Recent.has_value());
  EXPECT_FALSE(empty->LastSeen.has_value());
  // Three rules in one: keys match without regard to case, unknown keys are skipped, and missing
  // keys leave their fields at the default.
  auto sparse = DecodeStatus(R"({"LOGGED_IN":true,"onbekend":[1]})");
  ASSERT_TRUE(sparse);
  EXPECT_TRUE(sparse->LoggedIn);
  EXPECT_FALSE(DecodeStatus("<html>502</html>"));
  // Valid JSON, but the time cannot be read: the whole snapshot is refused, not just that field.
  EXPECT_FALSE(DecodeStatus(R"({"last_contact":"gisteren"})"));
}

}  // namespace
}  // namespace qb
