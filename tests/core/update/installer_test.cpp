/*
 * Takes an offer through download, check, wait and start, with a fake server for the download and
 * hooks in place of the machine. The offer's hash and size come from the test installer itself,
 * and the hooks for idle, run and today read or fill fields of the fixture, which the tests
 * inspect afterwards. No installer is started: the run hook records the path and the log it was
 * given. The command line and the file name are tested apart, as pure functions.
 */
#include "core/update/installer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/os.h"
#include "core/api/http_transport.h"
#include "core/update/signature.h"
#include "support/fake_print_server.h"
#include "support/log_capture.h"
#include "support/result_matchers.h"
#include "support/scratch.h"

namespace qb::update {
namespace {

using test::FakePrintServer;
using test::IsOk;
using test::MessageHas;
using test::Reply;
using ::testing::HasSubstr;

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    installer_ = read(std::string(QB_FEEDS) + "/installer.bin");
    // A file that is missing reads as an empty string. Without this stop the offer would carry
    // size 0 and the hash of nothing, and the tests would fail later for a reason hard to see.
    ASSERT_FALSE(installer_.empty());
    offer_ = Offer{.Version = "0.2.2",
                   .Published = "",
                   .Notes = "",
                   .URL = server_.URL() + "/quillbark-0.2.2-x64.msi",
                   .SHA256 = Sha256Hex(installer_).value(),
                   .Size = static_cast<std::int64_t>(installer_.size())};
    // The hooks hold a pointer to the fixture, so these options must not outlive it. idle answers
    // false twice and true from the third question on; the counter is not reset within a test.
    options_ = InstallOptions{.folder = dir_.Text("updates"),
                              .running = "0.2.1",
                              .transport = http::NewTransport(),
                              .idle = [this] { return ++idle_asked_ > 2; },
                              .run =
                                  [this](const std::string& path, const std::string& log, const std::string& sha) {
                                    runs_.push_back(path);
                                    logs_.push_back(log);
                                    EXPECT_EQ(sha, offer_.SHA256);
                                    return Result<void>();
                                  },
                              .idle_poll = std::chrono::milliseconds(5),
                              .today = [this] { return today_; }};
  }

  FakePrintServer server_;
  test::ScratchDir dir_;
  test::LogCapture capture_;
  std::string installer_;
  Offer offer_;
  InstallOptions options_;
  int idle_asked_ = 0;
  std::string today_ = "2027-01-03";
  std::vector<std::string> runs_;
  std::vector<std::string> logs_;
  Context ctx_ = Context::Background();
};

TEST_F(InstallerTest, TheCheckedDownloadRunsOnceNoJobPrintsAndOncePerDay) {
  server_.Handle("/quillbark-0.2.2-x64.msi", Reply(200, installer_));
  ASSERT_THAT(InstallUpdate(ctx_, offer_, options_), IsOk());
  ASSERT_EQ(runs_.size(), 1U);
  EXPECT_EQ(runs_[0], dir_.Text("updates/quillbark-0.2.2-x64.msi"));
  EXPECT_EQ(logs_[0], dir_.Text("updates/install-0.2.2.log"));
  EXPECT_EQ(read(runs_[0]), installer_);
  // It waited until the jobs were done.
  EXPECT_EQ(idle_asked_, 3);
  // The same version again the same day: nothing; the next day again.
  ASSERT_THAT(InstallUpdate(ctx_, offer_, options_), IsOk());
  EXPECT_EQ(runs_.size(), 1U);
  // Still one request: the day's limit is judged before the download, so nothing is fetched for a
  // start that will not happen.
  EXPECT_EQ(server_.Requests().size(), 1U);
  today_ = "2027-01-04";
  ASSERT_THAT(InstallUpdate(ctx_, offer_, options_), IsOk());
  EXPECT_EQ(runs_.size(), 2U);
  // Started again still as 0.2.1: the attempt failed, and the log says so.
  EXPECT_THAT(LastAttemptFailed(options_.folder, "0.2.1"),
              HasSubstr("update naar 0.2.2 is niet gelukt; versie 0.2.1 draait nog"));
  EXPECT_EQ(LastAttemptFailed(options_.folder, "0.2.2"), "");
}

TEST_F(InstallerTest, ADownloadThatIsNotTheSignedOneIsNeverRun) {
  std::string changed = installer_;
  changed[7] ^= 1;
  const struct {
    const char* name;
    std::string body;
    const char* refusal;
  } cases[] = {
      {"a changed byte", changed, "update geweigerd: de SHA-256 van de download van versie 0.2.2 klopt niet"},
      {"more than the feed said", installer_ + "x", "is groter dan de 4096 bytes van de feed"},
      {"less than the feed said", installer_.substr(1), "heeft 4095 bytes in plaats van 4096"},
  };
  // The date stays the same, yet each case must reach its own refusal: a refused download does not
  // use up the day's attempt, or the second case would return without an error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Handle("/quillbark-0.2.2-x64.msi", Reply(200, c.body));
    EXPECT_THAT(InstallUpdate(ctx_, offer_, options_), MessageHas(c.refusal));
  }
  EXPECT_TRUE(runs_.empty());
  // Nothing may stay under the final name after a refusal, where it would look like a download
  // that passed.
  EXPECT_FALSE(os::Stat(os::Path(dir_.Text("updates/quillbark-0.2.2-x64.msi"))));
}

TEST(InstallerCommand, SilentAndWithoutSearchPath) {
  // msiexec is named by its full path in the system folder, and ".MSI" counts as ".msi". /qn shows
  // no windows, /norestart holds back a reboot and /l*v writes a full log.
  EXPECT_EQ(InstallerCommand("C:\\Windows\\system32", "C:\\ProgramData\\Quillbark\\updates\\q-0.2.2.MSI",
                             "C:\\u\\install-0.2.2.log"),
            "\"C:\\Windows\\system32\\msiexec.exe\" /i \"C:\\ProgramData\\Quillbark\\updates\\q-0.2.2.MSI\" /qn "
            "/norestart /l*v \"C:\\u\\install-0.2.2.log\"");
  // An .exe is started itself; the log path has no place in its command line.
  EXPECT_EQ(InstallerCommand("C:\\Windows\\system32", "C:\\u\\quillbark-0.2.2-setup.exe", "x.log"),
            "\"C:\\u\\quillbark-0.2.2-setup.exe\" /S /SERVICE");
}

TEST(InstallerName, APlainNameOfAnInstaller) {
  EXPECT_EQ(InstallerName("https://x.example/d/quillbark-0.2.2-x64.msi?t=1").value(), "quillbark-0.2.2-x64.msi");
  EXPECT_EQ(InstallerName("https://x.example/quillbark-0.2.2-setup.EXE").value(), "quillbark-0.2.2-setup.EXE");
  // Windows reserves device names such as NUL and COM1 even with an extension, and the part before
  // the first dot decides, so com1.setup.exe is refused too.
  for (const char* bad :
       {"https://x.example/", "https://x.example/a.zip", "https://x.example/..msi", "https://x.example/a%20b.msi",
        "https://x.example/.msi", "https://x.example/NUL.msi", "https://x.example/com1.setup.exe"}) {
    EXPECT_THAT(InstallerName(bad), MessageHas("is geen .msi of .exe")) << bad;
  }
}

}  // namespace
}  // namespace qb::update
