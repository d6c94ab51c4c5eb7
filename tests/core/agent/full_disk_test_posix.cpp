// A data folder that fills up, and one that turns read-only, under a signed-in
// agent: a save fails with its error and leaves the old configuration, the
// agent keeps printing and reporting, and the print log's failure is logged
// once for the stretch. The folder is a small tmpfs, which only root can
// mount; elsewhere the test says so and is skipped.
#include <sys/mount.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "agent_harness.h"
#include "base/base64.h"
#include "support/printer_listener.h"
#include "support/result_matchers.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::MessageHas;
using namespace std::chrono_literals;
using test::AgentHarness;
using test::IsOk;
using test::JSONReply;
using test::LogCapture;
using test::PrinterListener;
using test::Reply;

class FullDiskTest : public AgentHarness {
 protected:
  void SetUp() override {
    disk_ = dir_.path() / "disk";
    fs::create_directories(disk_);
    if (geteuid() != 0 || ::mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=256k") != 0) {
      GTEST_SKIP() << "a small tmpfs for the data folder needs root (" << std::strerror(errno) << ")";
    }
    mounted_ = true;
    store_ = NewConfigStore((disk_ / "config.json").string()).value();
    print_log_ = std::make_shared<PrintLog>((disk_ / "logs" / "print-log.csv").string());
  }
  void TearDown() override {
    Stop();
    if (agent_) agent_->results().Wait();
    if (mounted_) ::umount2(disk_.c_str(), MNT_DETACH);
  }

  // Fills the tmpfs to its last byte.
  void Fill() {
    std::ofstream out(disk_ / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (out.write(block.data(), block.size())) {
    }
    out.close();
    std::ofstream tail(disk_ / "filler2", std::ios::binary | std::ios::app);
    while (tail.put('x')) tail.flush();
  }

  void MakeReadOnly() {
    ASSERT_EQ(::mount(nullptr, disk_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
  }

  // A job whose print-log row takes about 300 bytes, so that a few of them
  // use up what is left of the file's last page.
  static std::string Title(int id) { return "Bon " + std::to_string(id) + " " + std::string(240, 'x'); }
  static std::string Job(int id, const std::string& key) {
    return R"({"id":)" + std::to_string(id) + R"(,"printer_key":")" + key + R"(","title":")" + Title(id) +
           R"(","content_type":"escpos","copies":1,"data_base64":")" +
           EncodeBase64("Bon " + std::to_string(id) + "\n") + R"("})";
  }

  fs::path disk_;
  bool mounted_ = false;
};

TEST_F(FullDiskTest, AFullAndAReadOnlyDataFolder) {
  for (const bool read_only : {false, true}) {
    SCOPED_TRACE(read_only ? "read-only" : "full");
    auto printer = PrinterListener::Start();
    ASSERT_THAT(printer, IsOk());
    const std::string key = "net:127.0.0.1:" + std::to_string((*printer)->Port());
    print_log_ = std::make_shared<PrintLog>((disk_ / "logs" / "print-log.csv").string());
    SignIn({key});
    const int first = read_only ? 100 : 10;
    const int count = 30;
    for (int id = first; id < first + count; ++id) {
      server_.Handle("/api/agent/jobs/" + std::to_string(id) + "/result", Reply(200));
    }
    LogCapture::Clear();
    Start();
    const auto deliver = [&](int id) {
      Deliver(Job(id, key));
      ASSERT_TRUE(WaitRequests("/api/agent/jobs/" + std::to_string(id) + "/result", 1));
      EXPECT_EQ(RequestsTo("/api/agent/jobs/" + std::to_string(id) + "/result")[0].body, R"({"status":"done"})");
    };
    ASSERT_TRUE(WaitRequests("/api/agent/jobs/next", 1));
    deliver(first);  // one row while the disk is fine
    if (read_only) {
      MakeReadOnly();
    } else {
      Fill();
    }
    const std::string before = test::ReadAll(disk_ / "config.json");
    // A full disk still takes rows into the rest of the file's last page,
    // then a row only in part, which is taken back.
    for (int id = first + 1; id < first + count - 1; ++id) deliver(id);
    EXPECT_EQ(LogCapture::Count("printlog: "), 1) << LogCapture::Text();

    // Saving fails with the file system's reason; the old file stays.
    const std::size_t hellos = RequestsTo("/api/agent/hello").size();
    auto saved = store_->Update([](Config& c) { c.NetworkPrinters.push_back({"Bar", "10.0.0.8", 9100}); });
    ASSERT_FALSE(saved);
    const std::string reason = std::generic_category().message(read_only ? EROFS : ENOSPC);
    EXPECT_THAT(saved, MessageHas(reason));
    EXPECT_EQ(test::ReadAll(disk_ / "config.json"), before);
    EXPECT_EQ(store_->Get().NetworkPrinters.size(), 2U);  // the printer and the new one

    // The agent starts its next cycle with the change, and prints on. The
    // job waits for that cycle's hello: a poll of the replaced cycle is
    // abandoned, answer and all.
    ASSERT_TRUE(WaitRequests("/api/agent/hello", hellos + 1));
    deliver(first + count - 1);
    for (int i = 0; i < count; ++i) {
      Result<std::string> got = (*printer)->Received(static_cast<std::size_t>(i));
      ASSERT_THAT(got, IsOk());
      EXPECT_EQ(*got, "Bon " + std::to_string(first + i) + "\n");
    }
    // The rows that were written are whole; the later ones are lost.
    auto rows = PrintLog(print_log_->Path()).Recent(server_.URL(), "kassa@example.nl", 1000);
    ASSERT_TRUE(rows);
    EXPECT_FALSE(rows->empty());
    EXPECT_LT(rows->size(), static_cast<std::size_t>(count) + (read_only ? 0 : first - 10));
    for (const PrintLogEntry& e : *rows) EXPECT_EQ(e.Title, Title(static_cast<int>(e.ID)));
    Stop();
    agent_->results().Wait();
    agent_.reset();
    if (!read_only) {
      fs::remove(disk_ / "filler");
      fs::remove(disk_ / "filler2");
      store_ = NewConfigStore((disk_ / "config.json").string()).value();
    }
  }
}

}  // namespace
}  // namespace qb
