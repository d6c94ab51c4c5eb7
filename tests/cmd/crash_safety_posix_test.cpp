// Power cuts, played by SIGKILL: the agent is killed at random moments while
// it saves its configuration or appends to the print log, and what it leaves
// on disk is always whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "agent_process_posix.h"
#include "core/config/config.h"
#include "core/panel/client.h"
#include "core/printlog/printlog.h"
#include "support/eventually.h"
#include "support/fake_print_server.h"
#include "support/printer_listener.h"
#include "support/result_matchers.h"
#include "support/scratch.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Drain;
using test::ExitCode;
using test::IsOk;
using test::ReadAll;
using test::ScopedEnv;
using test::ScratchDir;
using test::Spawn;

// The panel answers at addr (the agent has started).
bool answers(const std::string& addr) {
  panel::Request req;
  req.method = "GET";
  req.target = "/api/status";
  return test::Eventually(
      [&] {
        auto a = panel::Call(Context::Background(), addr, req, 1s);
        return a && a->status == 200;
      },
      10s);
}

// The network printers' hosts, in order.
std::vector<std::string> hosts(const Config& c) {
  std::vector<std::string> out;
  for (const NetworkPrinter& p : c.NetworkPrinters) out.push_back(p.Host);
  return out;
}

// 500 kills while network printers are added and removed through the panel:
// config.json always reads, keeps its install identity, and holds the state
// after the last answered change or after the one change in flight.
TEST(CrashSafetyTest, TheConfigurationSurvivesAKillDuringEverySave) {
  ScratchDir dir;
  ScopedEnv pd("ProgramData", dir.Text());
  const std::string config = dir.Text("config.json");
  const int port = 20000 + static_cast<int>(std::random_device{}() % 12000);
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  std::ofstream(config) << R"({"ui_addr":")" << addr << R"("})";
  std::string install_id;
  std::vector<std::string> state;  // the hosts as the file holds them
  std::mt19937 random(4711);
  int next_host = 0;
  int half_saves = 0;

  for (int round = 0; round < 500; ++round) {
    SCOPED_TRACE(round);
    auto [pid, err] = Spawn({"--config", config});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(answers(addr));
    // Changes until the kill: each adds a printer or removes the oldest.
    std::atomic<bool> stop{false};
    std::vector<std::vector<std::string>> after = {state};  // the state after each change
    std::atomic<std::size_t> answered{0};
    std::thread changer([&] {
      while (!stop) {
        std::vector<std::string> next = after.back();
        panel::Request req;
        req.method = "POST";
        if (!next.empty() && next.size() >= 4) {
          req.target = "/api/network-printers/remove";
          req.body = R"({"host":")" + next.front() + R"(","port":9100})";
          next.erase(next.begin());
        } else {
          const std::string host = "10.9." + std::to_string(next_host / 250) + "." + std::to_string(next_host % 250);
          ++next_host;
          req.target = "/api/network-printers";
          req.body = R"({"name":"","host":")" + host + R"(","port":9100})";
          next.push_back(host);
        }
        after.push_back(next);
        auto a = panel::Call(Context::Background(), addr, req, 5s);
        if (!a || a->status != 200) break;  // killed
        answered = after.size() - 1;
      }
    });
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
    kill(pid, SIGKILL);
    ExitCode(pid);
    Drain(err);
    stop = true;
    changer.join();

    const std::string text = ReadAll(fs::path(config));
    auto read = DecodeConfig(text);
    ASSERT_THAT(read, IsOk()) << text;
    if (install_id.empty()) install_id = read->InstallID;
    EXPECT_EQ(read->InstallID, install_id);
    const std::vector<std::string> got = hosts(*read);
    const std::size_t n = answered;
    const bool known = got == after[n] || (n + 1 < after.size() && got == after[n + 1]);
    EXPECT_TRUE(known) << text;
    if (n + 1 < after.size() && got == after[n + 1]) ++half_saves;
    state = got;
  }
  // The kills did land between a save and its answer now and then.
  RecordProperty("saved_before_answer", half_saves);
}

// 60 kills while jobs print: every row of the print log is whole, and every
// start appends after the rows of the one before.
TEST(CrashSafetyTest, ThePrintLogSurvivesAKillDuringAppends) {
  ScratchDir dir;
  ScopedEnv pd("ProgramData", dir.Text());
  auto printer = test::PrinterListener::Start();
  ASSERT_THAT(printer, IsOk());
  // A printer that answers its state question at once: the first print of
  // each start does not wait for the question's second.
  (*printer)->AnswerStatus({{1, 0x12}, {2, 0x12}, {4, 0x12}});
  test::FakePrintServer server;
  server.Handle("/api/agent/hello",
                test::Reply(200,
                            R"({"device":{"id":3,"name":"Kassa 1"},"team":{"id":9,"name":"Winkel"},"printers":[],)"
                            R"("poll_timeout":1})",
                            {{"Content-Type", "application/json"}}));
  const std::string key = "net:127.0.0.1:" + std::to_string((*printer)->Port());
  int next_id = 1;
  const std::string config = dir.Text("config.json");
  std::ofstream(config) << R"({"server_url":")" << server.URL()
                        << R"(","token":"t","user_email":"kassa@example.nl","ui_addr":"off",)"
                        << R"("network_printers":[{"host":"127.0.0.1","port":)" << (*printer)->Port() << "}]}";
  std::mt19937 random(815);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i < 400; ++i, ++next_id) {
      server.Enqueue(
          "/api/agent/jobs/next",
          test::Reply(200,
                      R"({"id":)" + std::to_string(next_id) + R"(,"printer_key":")" + key + R"(","title":"Bon )" +
                          std::to_string(next_id) + R"(","content_type":"escpos","copies":1,"data_base64":"SGFsbG8K"})",
                      {{"Content-Type", "application/json"}}));
    }
    const std::size_t printed = (*printer)->Accepted();
    auto [pid, err] = Spawn({"--config", config});
    ASSERT_GT(pid, 0);
    // Jobs are printing (a slow start, under a sanitizer, takes a while):
    // the kill lands at a random moment of the appends. The printer's state
    // question may take the first connection.
    (void)test::Eventually([&] { return (*printer)->Accepted() >= printed + 2; });
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 250));
    kill(pid, SIGKILL);
    ExitCode(pid);
    Drain(err);
  }

  const fs::path log = dir.path() / "Quillbark" / "logs" / "print-log.csv";
  const std::string text = ReadAll(log);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  PrintLog read(log.string());
  auto rows = read.Recent(server.URL(), "kassa@example.nl", 100000);
  ASSERT_TRUE(rows);
  ASSERT_GT(rows->size(), 60U);
  std::set<std::int64_t> ids;
  for (const PrintLogEntry& e : *rows) {
    EXPECT_EQ(e.Title, "Bon " + std::to_string(e.ID));
    EXPECT_TRUE(e.OK) << e.Error;
    EXPECT_EQ(e.Bytes, 6);
    EXPECT_TRUE(e.At);
    EXPECT_TRUE(ids.insert(e.ID).second) << "job " << e.ID << " twice";
  }
  // Every line is a row: the header once, then the rows.
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  EXPECT_EQ(lines, rows->size() + 1);
}

}  // namespace
}  // namespace qb
