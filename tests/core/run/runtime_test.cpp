// The runtime's panel: served beside the agent, switched off, or failing to
// start while the agent runs on.
#include "core/run/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/logging/log.h"
#include "core/run/folder_lock.h"
#include "support/log_capture.h"
#include "support/printer_listener.h"
#include "support/scratch.h"

namespace qb {
namespace {

using test::LogCapture;
using test::ScopedEnv;
using test::ScratchDir;

constexpr const char* kIdle = "niet ingelogd: open het Quillbark-venster of gebruik `quillbark-agent login`";

class RuntimeServeTest : public ::testing::Test {
 protected:
  void SetUp() override { LogCapture::Clear(); }
  void TearDown() override {
    if (host_.joinable()) {
      cancel_();
      host_.join();
    }
    DetachLogFileForTest();
  }
  // Runs a runtime on a configuration with that panel address; it runs until
  // the end of the test.
  Runtime* Start(const std::string& ui_addr) {
    const std::string path = dir_.Text("config.json");
    std::ofstream(os::Path(path)) << R"({"ui_addr":")" << ui_addr << R"("})";
    auto runtime = NewRuntime(path);
    EXPECT_TRUE(runtime);
    if (!runtime) return nullptr;
    runtime_ = std::move(*runtime);
    host_ = std::thread([r = runtime_.get(), c = ctx_] { r->Run(c, true); });
    EXPECT_TRUE(LogCapture::WaitFor(kIdle));
    return runtime_.get();
  }
  static panel::Request Get(const std::string& target) {
    panel::Request req;
    req.method = "GET";
    req.target = target;
    return req;
  }

  LogCapture capture_;
  ScratchDir dir_;
  ScopedEnv program_data_{"ProgramData", dir_.Text()};
  Context ctx_ = Context::Background();
  CancelFunc cancel_;
  std::unique_ptr<Runtime> runtime_;
  std::thread host_;

 public:
  RuntimeServeTest() { std::tie(ctx_, cancel_) = WithCancel(Context::Background()); }
};

TEST_F(RuntimeServeTest, OffOpensNoPortButTheHandlerServes) {
  Runtime* runtime = Start("off");
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->Handler()(Get("/api/status")).status, 200);
  EXPECT_EQ(LogCapture::Count("Quillbark-venster: http"), 0);
  EXPECT_EQ(LogCapture::Count("venster niet gestart"), 0);
}

TEST_F(RuntimeServeTest, ServesAtItsAddressOrLogsWhyNot) {
  auto port = test::ClosedPort();
  ASSERT_TRUE(port);
  const std::string addr = "127.0.0.1:" + std::to_string(*port);
  Runtime* runtime = Start(addr);
  ASSERT_TRUE(runtime);
  ASSERT_TRUE(LogCapture::WaitFor("Quillbark-venster: http://" + addr));

  // A second runtime (of another data folder) on the same address runs
  // without its panel.
  auto [ctx2, cancel2] = WithCancel(Context::Background());
  std::filesystem::create_directories(dir_.path() / "tweede");
  const std::string path2 = dir_.Text("tweede/config.json");
  std::ofstream(os::Path(path2)) << R"({"ui_addr":")" << addr << R"("})";
  auto second = NewRuntime(path2);
  ASSERT_TRUE(second);
  std::thread second_host([r = second->get(), c = ctx2] { r->Run(c, true); });
  EXPECT_TRUE(LogCapture::WaitFor("venster niet gestart op " + addr + ": listen tcp " + addr + ": "));
  EXPECT_TRUE(LogCapture::WaitFor(kIdle, 2));
  cancel2();
  second_host.join();
}

TEST(RuntimeFolderTest, OneRuntimePerDataFolderAndAServiceWaitsForTheFolder) {
  LogCapture capture;
  ScratchDir dir;
  ScopedEnv program_data("ProgramData", dir.Text());
  const std::string path = dir.Text("config.json");
  auto held = LockDataFolder(path);
  ASSERT_TRUE(held);

  auto refused = NewRuntime(path);
  ASSERT_FALSE(refused);
  const auto* in_use = errors::As<FolderInUse>(refused.error());
  ASSERT_NE(in_use, nullptr);
  EXPECT_EQ(in_use->folder, dir.Text());
  EXPECT_EQ(in_use->pid, os::CurrentProcessId());
  EXPECT_EQ(refused.error().Message(), "de gegevensmap " + dir.Text() +
                                           " is al in gebruik door een andere Quillbark Agent (proces " +
                                           std::to_string(os::CurrentProcessId()) + ")");
  // Nothing of the folder was read or written: no configuration was made.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "config.json"));

  std::atomic<int> told{0};
  std::thread release([&held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    held->reset();
  });
  auto waited =
      NewRuntimeWhenFree(Context::Background(), path, std::chrono::milliseconds(10), [&told](const Error&) { ++told; });
  release.join();
  EXPECT_TRUE(waited);
  EXPECT_EQ(told.load(), 1);

  // A service that is stopped while it waits ends without a runtime.
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto stopped = NewRuntimeWhenFree(ctx, path, std::chrono::milliseconds(10), [](const Error&) {});
  ASSERT_FALSE(stopped);
  EXPECT_NE(errors::As<FolderInUse>(stopped.error()), nullptr);
  DetachLogFileForTest();
}

}  // namespace
}  // namespace qb
