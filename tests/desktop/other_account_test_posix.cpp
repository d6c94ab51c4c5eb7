// Another account on a shared till. Its program that took the panel address
// first: the desktop takes it for no service and runs its own agent, its
// window's cookie never reaches it, and a sign-in sends it no password; the
// same program as the test's own user is the service, as before. And its
// desktop program, which may not read the data folder: without a service it
// explains why in a dialog and ends, writing nothing. The test runs as root
// and starts the other account's programs as an unused uid through setpriv.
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
#include "cmd/status_command.h"
#include "core/panel/client.h"
#include "core/panel/listener_trust.h"
#include "desktop/backend.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/printer_listener.h"
#include "support/result_matchers.h"
#include "support/scratch.h"

namespace qb::desktop {
namespace {

using test::IsOk;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

constexpr uid_t kOtherUid = 4242;

// A copy of program where another uid may run it.
std::filesystem::path Runnable(const test::ScratchDir& dir, const char* program) {
  const std::filesystem::path bin = dir.path() / std::filesystem::path(program).filename();
  std::filesystem::copy_file(program, bin, std::filesystem::copy_options::overwrite_existing);
  ::chmod(bin.c_str(), 0755);
  ::chmod(dir.path().c_str(), 0777);
  return bin;
}

// What the program prints when it runs as uid.
std::string RunAs(uid_t uid, const std::filesystem::path& bin, const std::string& arg) {
  int out[2];
  if (::pipe(out) != 0) return "pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    const std::string id = std::to_string(uid);
    ::execl("/usr/bin/setpriv", "setpriv", ("--reuid=" + id).c_str(), ("--regid=" + id).c_str(), "--clear-groups", "--",
            bin.c_str(), arg.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  return text;
}

class FakePanel {
 public:
  // Started as the test's own user, or as uid (setpriv), at host and port
  // (a free port when 0).
  FakePanel(const test::ScratchDir& dir, std::optional<uid_t> uid, std::string host = "127.0.0.1", int port = 0)
      : host_(std::move(host)), port_(port != 0 ? port : qb::test::ClosedPort().value()) {
    const std::filesystem::path bin = Runnable(dir, QB_FAKE_PANEL);
    log_ = dir.path() / "fake-panel.log";
    const std::string port_text = std::to_string(port_);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (uid) {
        const std::string id = std::to_string(*uid);
        ::execl("/usr/bin/setpriv", "setpriv", ("--reuid=" + id).c_str(), ("--regid=" + id).c_str(), "--clear-groups",
                "--", bin.c_str(), port_text.c_str(), log_.c_str(), host_.c_str(), static_cast<char*>(nullptr));
      } else {
        ::execl(bin.c_str(), bin.c_str(), port_text.c_str(), log_.c_str(), host_.c_str(), static_cast<char*>(nullptr));
      }
      ::_exit(127);
    }
    (void)test::Eventually([this] { return std::filesystem::exists(log_); }, 10s);
  }
  ~FakePanel() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  FakePanel(const FakePanel&) = delete;
  FakePanel& operator=(const FakePanel&) = delete;

  [[nodiscard]] bool Listening() const { return std::filesystem::exists(log_); }
  [[nodiscard]] int Port() const { return port_; }
  [[nodiscard]] std::string Addr() const { return host_ + ":" + std::to_string(port_); }
  // Everything it received.
  [[nodiscard]] std::string Received() const { return test::ReadAll(log_); }

 private:
  std::string host_;
  int port_;
  pid_t pid_ = -1;
  std::filesystem::path log_;
};

class OtherAccountTest : public ::testing::Test {
 protected:
  OtherAccountTest() { std::tie(ctx_, cancel_) = WithCancel(Context::Background()); }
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

  test::LogCapture log_;
  test::ScratchDir fake_dir_;
  test::ScratchDir data_;
  test::ScopedEnv program_data_{"ProgramData", data_.Text()};
  Context ctx_ = Context::Background();
  CancelFunc cancel_;
};

TEST_F(OtherAccountTest, AnotherAccountsProgramGetsNothing) {
  ASSERT_EQ(::geteuid(), 0U) << "this test starts a program as another uid: run it as root";
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/setpriv")) << "setpriv is missing (util-linux)";
  FakePanel fake(fake_dir_, kOtherUid);
  ASSERT_TRUE(fake.Listening());
  const std::string config = Config(fake.Addr());

  auto backend = NewBackend(ctx_, config);
  ASSERT_THAT(backend, IsOk());
  EXPECT_EQ((*backend)->Mode(), "embedded");
  EXPECT_EQ(test::LogCapture::Count("ander programma op " + fake.Addr() + "; geen Quillbark-service"), 1);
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

// Its program at another loopback address, on the same port: a connection
// to the panel address cannot reach it, so it keeps neither the desktop
// nor the commands from the service there.
TEST_F(OtherAccountTest, AnotherAccountsProgramOnAnotherAddressBlocksNothing) {
  ASSERT_EQ(::geteuid(), 0U) << "this test starts a program as another uid: run it as root";
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/setpriv")) << "setpriv is missing (util-linux)";
  FakePanel service(fake_dir_, std::nullopt);
  ASSERT_TRUE(service.Listening());
  test::ScratchDir other_dir;
  FakePanel other(other_dir, kOtherUid, "127.0.0.2", service.Port());
  ASSERT_TRUE(other.Listening());
  const std::string config = Config(service.Addr());

  auto backend = NewBackend(ctx_, config);
  ASSERT_THAT(backend, IsOk());
  EXPECT_EQ((*backend)->Mode(), "service");

  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(StatusCommand({"--config", config}, out, err), 0) << err.str();
  EXPECT_THAT(out.str(), HasSubstr("nep"));

  // The sign-in asks the program at the address whether it is this
  // configuration's agent (it is not: it names none).
  const auto probes = [&service] {
    const std::string got = service.Received();
    std::size_t n = 0;
    for (std::size_t at = got.find("GET /api/status"); at != std::string::npos;
         at = got.find("GET /api/status", at + 1)) {
      ++n;
    }
    return n;
  };
  const std::size_t before = probes();
  std::istringstream in("geheim-wachtwoord\n");
  err.str("");
  (void)LoginCommand({"--config", config, "--server", "http://127.0.0.1:9", "--email", "a@b.nl", "--password-stdin",
                      "--device", "kassa"},
                     in, out, err);
  EXPECT_THAT(err.str(), Not(HasSubstr("ander programma")));
  EXPECT_EQ(probes(), before + 1);
  EXPECT_EQ(other.Received(), "");
}

// Its program that starts listening at the address after the check: the
// connection itself shows whose program is at its other end, and nothing
// goes over it.
TEST_F(OtherAccountTest, AProgramThatListensAfterTheCheckGetsNothing) {
  ASSERT_EQ(::geteuid(), 0U) << "this test starts a program as another uid: run it as root";
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/setpriv")) << "setpriv is missing (util-linux)";
  const int port = qb::test::ClosedPort().value();
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(panel::CheckListener(addr));  // nothing listens yet
  FakePanel fake(fake_dir_, kOtherUid, "127.0.0.1", port);
  ASSERT_TRUE(fake.Listening());

  panel::Request req;
  req.method = "GET";
  req.target = "/api/status";
  req.headers.emplace_back("Cookie", "quillbark_session=geheim-venster");
  const auto answer = panel::Exchange(Context::Background(), addr, req, 5s);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().Message(), "ander programma op " + addr + "; geen Quillbark-service");
  // The fake writes a connection down when it ends: this one brought
  // nothing.
  ASSERT_TRUE(test::Eventually([&fake] { return fake.Received().find("--") != std::string::npos; }));
  EXPECT_EQ(fake.Received(), "\n--\n");
}

TEST_F(OtherAccountTest, TheUsersOwnProgramIsTheService) {
  FakePanel fake(fake_dir_, std::nullopt);
  ASSERT_TRUE(fake.Listening());
  auto backend = NewBackend(ctx_, Config(fake.Addr()));
  ASSERT_THAT(backend, IsOk());
  EXPECT_EQ((*backend)->Mode(), "service");
  const panel::Answer a = (*backend)->Handler()(WithCookie());
  EXPECT_EQ(a.status, 200);
  EXPECT_FALSE(a.Header("Set-Cookie"));  // nor does the service set one for the window
  EXPECT_THAT(fake.Received(), HasSubstr("X-Quillbark: 1"));
  EXPECT_THAT(fake.Received(), Not(HasSubstr("geheim-venster")));
}

TEST_F(OtherAccountTest, ADesktopThatMayNotReadTheDataFolderSaysWhyAndEnds) {
  ASSERT_EQ(::geteuid(), 0U) << "this test starts a program as another uid: run it as root";
  const std::string folder = data_.Text("Quillbark");
  ASSERT_TRUE(os::CreateDirs(os::Path(folder)));
  ::chmod(folder.c_str(), 0700);
  const std::string config = data_.Text("Quillbark/config.json");
  std::ofstream(os::Path(config)) << R"({"ui_addr":"off"})";
  const std::string out = RunAs(kOtherUid, Runnable(fake_dir_, QB_DESKTOP_START), config);
  EXPECT_THAT(out, HasSubstr("error Quillbark | Quillbark kan de gegevensmap niet gebruiken: dit account heeft geen "
                             "toegang tot " +
                             config));
  EXPECT_THAT(out, HasSubstr("exit 1"));
  EXPECT_THAT(out, Not(HasSubstr("window")));
  EXPECT_EQ(test::ReadAll(os::Path(config)), R"({"ui_addr":"off"})");  // nothing written
  EXPECT_FALSE(std::filesystem::exists(os::Path(folder) / "logs"));
}

}  // namespace
}  // namespace qb::desktop
