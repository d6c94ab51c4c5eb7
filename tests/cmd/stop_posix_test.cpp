// Stopping the headless host while it prints to a printer that never reads:
// the first Ctrl+C says what the stop waits for, a second one ends at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "agent_process_posix.h"
#include "base/base64.h"
#include "support/eventually.h"
#include "support/fake_print_server.h"
#include "support/printer_listener.h"
#include "support/result_matchers.h"
#include "support/scratch.h"

namespace qb {
namespace {

using namespace std::chrono_literals;
using test::Drain;
using test::ExitCode;
using test::IsOk;
using test::ReadAll;
using test::ScopedEnv;
using test::ScratchDir;
using test::Spawn;

TEST(StopTest, ACtrlCWhilePrintingSaysWhatItWaitsForAndASecondEndsAtOnce) {
  ScratchDir dir;
  ScopedEnv pd("ProgramData", dir.Text());
  auto printer = test::PrinterListener::Start(test::PrinterListener::Mode::kNeverRead);
  ASSERT_THAT(printer, IsOk());
  test::FakePrintServer server;
  server.Handle("/api/agent/hello",
                test::Reply(200,
                            R"({"device":{"id":3,"name":"Kassa 1"},"team":{"id":9,"name":"Winkel"},"printers":[],)"
                            R"("poll_timeout":1})",
                            {{"Content-Type", "application/json"}}));
  // More than the connection's buffers take: the write waits for the printer.
  const std::string data(8 << 20, 'x');
  const std::string key = "net:127.0.0.1:" + std::to_string((*printer)->Port());
  // The poll waits until the printer's first state question has come, so
  // that the job's connection is the second.
  server.Handle("/api/agent/jobs/next", test::Reply(204).Held());
  const test::Reply job(200,
                        R"({"id":7,"printer_key":")" + key +
                            R"(","title":"Bon 7","content_type":"escpos","copies":2,"data_base64":")" +
                            EncodeBase64(data) + R"("})",
                        {{"Content-Type", "application/json"}});
  const std::string config = dir.Text("config.json");
  std::ofstream(config) << R"({"server_url":")" << server.URL()
                        << R"(","token":"t","user_email":"kassa@example.nl","ui_addr":"off",)"
                        << R"("network_printers":[{"host":"127.0.0.1","port":)" << (*printer)->Port() << "}]}";
  const std::filesystem::path log = dir.path() / "Quillbark" / "logs" / "quillbark-agent.log";

  auto [pid, err] = Spawn({"--config", config});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(test::Eventually([&] { return (*printer)->Accepted() >= 1; }));
  server.Enqueue("/api/agent/jobs/next", job);
  server.Release();
  ASSERT_TRUE(test::Eventually([&] { return (*printer)->Accepted() >= 2; }));
  kill(pid, SIGINT);
  EXPECT_TRUE(test::Eventually([&] {
    return ReadAll(log).find("stoppen: job 7 wordt afgemaakt (hoogstens 35 s)\n") != std::string::npos;
  })) << ReadAll(log);
  kill(pid, SIGINT);
  EXPECT_EQ(ExitCode(pid), 1);
  Drain(err);
  const std::string text = ReadAll(log);
  EXPECT_NE(text.find("nogmaals gevraagd om te stoppen: Quillbark Agent stopt direct\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("geprint op"), std::string::npos) << text;
  EXPECT_EQ((*printer)->Accepted(), 2U);
}

}  // namespace
}  // namespace qb
