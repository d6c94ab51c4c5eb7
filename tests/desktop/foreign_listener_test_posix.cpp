// A program of another account that took the panel address first: the
// desktop takes it for no service and runs its own agent, its window's
// cookie never reaches it, and a sign-in sends it no password. The test runs
// as root and starts that program as an unused uid through setpriv; the
// same program as the test's own user is the service, as before.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cmd/login_command.h"
#include "desktop/backend.h"
#include "printer_listener.h"
#include "support/log_capture.h"
#include "support/scratch.h"

namespace qb::desktop {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

class FakePanel {
 public:
  // Started as the test's own user, or as uid (setpriv).
  FakePanel(const testing::ScratchDir& dir, std::optional<uid_t> uid) : port_(qb::test::ClosedPort().value()) {
    // Where another uid may run the program and write its log.
    const std::filesystem::path bin = dir.path() / "fake-panel";
    std::filesystem::copy_file(QB_FAKE_PANEL, bin);
    ::chmod(bin.c_str(), 0755);
    ::chmod(dir.path().c_str(), 0777);
    log_ = dir.path() / "fake-panel.log";
    const std::string port = std::to_string(port_);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (uid) {
        const std::string id = std::to_string(*uid);
        ::execl("/usr/bin/setpriv", "setpriv", ("--reuid=" + id).c_str(), ("--regid=" + id).c_str(), "--clear-groups",
                "--", bin.c_str(), port.c_str(), log_.c_str(), static_cast<char*>(nullptr));
      } else {
        ::execl(bin.c_str(), bin.c_str(), port.c_str(), log_.c_str(), static_cast<char*>(nullptr));
      }
      ::_exit(127);
    }
    for (int i = 0; i < 1000 && !std::filesystem::exists(log_); ++i) std::this_thread::sleep_for(10ms);
  }
  ~FakePanel() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  FakePanel(const FakePanel&) = delete;
  FakePanel& operator=(const FakePanel&) = delete;

  [[nodiscard]] bool Listening() const { return std::filesystem::exists(log_); }
  [[nodiscard]] std::string Addr() const { return "127.0.0.1:" + std::to_string(port_); }
  // Everything it received.
  [[nodiscard]] std::string Received() const { return testing::ReadAll(log_); }

 private:
  int port_;
  pid_t pid_ = -1;
  std::filesystem::path log_;
};

class ForeignListenerTest : public ::testing::Test {
 protected:
  ForeignListenerTest() { std::tie(ctx_, cancel_) = WithCancel(Context::Background()); }
  void TearDown() override {
    cancel_();
    DetachLogFileForTest();
  }
  std::string Config(const std::string& addr) {
    const std::string path = data_.Text("config.json");
    std::ofstream(os::Path(path)) << R"({"ui_addr":")" << addr << R"("})";
    return path;
  }
  static panel::Request WithCookie() {
    panel::Request req;
    req.method = "POST";
    req.target = "/api/logout";
    req.headers.emplace_back("Cookie", "quillbark_session=geheim-venster");
    return req;
  }

  testing::LogCapture log_;
  testing::ScratchDir fake_dir_;
  testing::ScratchDir data_;
  testing::ScopedEnv program_data_{"ProgramData", data_.Text()};
  Context ctx_ = Context::Background();
  CancelFunc cancel_;
};

TEST_F(ForeignListenerTest, AnotherAccountsProgramGetsNothing) {
  ASSERT_EQ(::geteuid(), 0U) << "this test starts a program as another uid: run it as root";
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/setpriv")) << "setpriv is missing (util-linux)";
  FakePanel fake(fake_dir_, 4242);
  ASSERT_TRUE(fake.Listening());
  const std::string config = Config(fake.Addr());

  auto backend = NewBackend(ctx_, config);
  ASSERT_TRUE(backend) << backend.error().Message();
  EXPECT_EQ((*backend)->Mode(), "embedded");
  EXPECT_EQ(testing::LogCapture::Count("ander programma op " + fake.Addr() + "; geen Quillbark-service"), 1);
  // The window is served in this process.
  panel::Request page;
  page.method = "GET";
  page.target = "/";
  EXPECT_EQ((*backend)->Handler()(page).status, 200);
  // A service backend at that address refuses to pass anything on.
  EXPECT_EQ(newServiceBackend(fake.Addr())->Handler()(WithCookie()).status, 502);
  EXPECT_FALSE(newServiceBackend(fake.Addr())->Status());

  std::istringstream in("geheim-wachtwoord\n");
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(LoginCommand({"--config", config, "--server", "http://127.0.0.1:9", "--email", "a@b.nl", "--password-stdin",
                          "--device", "kassa"},
                         in, out, err),
            1);
  EXPECT_THAT(err.str(), HasSubstr("ander programma op " + fake.Addr()));
  EXPECT_EQ(fake.Received(), "");  // not even the probe
}

TEST_F(ForeignListenerTest, TheUsersOwnProgramIsTheService) {
  FakePanel fake(fake_dir_, std::nullopt);
  ASSERT_TRUE(fake.Listening());
  auto backend = NewBackend(ctx_, Config(fake.Addr()));
  ASSERT_TRUE(backend) << backend.error().Message();
  EXPECT_EQ((*backend)->Mode(), "service");
  const panel::Answer a = (*backend)->Handler()(WithCookie());
  EXPECT_EQ(a.status, 200);
  EXPECT_FALSE(a.Header("Set-Cookie"));  // nor does the service set one for the window
  EXPECT_THAT(fake.Received(), HasSubstr("X-Quillbark: 1"));
  EXPECT_THAT(fake.Received(), Not(HasSubstr("geheim-venster")));
}

}  // namespace
}  // namespace qb::desktop
