// TLS through the libcurl backend against an "openssl s_server" with a
// certificate from a private test CA: refused by the system's trust store,
// accepted once the test CA is the trusted bundle.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/api/client.h"
#include "core/api/http_transport.h"
#include "support/scratch.h"

extern char** environ;

namespace qb::http {
namespace {

bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A private CA and a server certificate for 127.0.0.1 signed by it.
class TestPKI {
 public:
  TestPKI() {
    const std::string d = dir_.Text();
    ok_ = Run("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj '/CN=Quillbark Test CA' -keyout " + d +
              "/ca.key -out " + d + "/ca.pem") &&
          Run("openssl req -newkey rsa:2048 -nodes -subj '/CN=127.0.0.1' -keyout " + d + "/srv.key -out " + d +
              "/srv.csr") &&
          Run("printf 'subjectAltName=IP:127.0.0.1\\n' > " + d + "/ext.cnf") &&
          Run("openssl x509 -req -days 1 -in " + d + "/srv.csr -CA " + d + "/ca.pem -CAkey " + d +
              "/ca.key -CAcreateserial -extfile " + d + "/ext.cnf -out " + d + "/srv.pem");
  }
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] std::string Path(const std::string& name) const { return dir_.Text(name); }

 private:
  testing::ScratchDir dir_;
  bool ok_ = false;
};

// "openssl s_server -www" on a loopback port of the system's choice.
class TLSServer {
 public:
  explicit TLSServer(const TestPKI& pki) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string cert = pki.Path("srv.pem");
    const std::string key = pki.Path("srv.key");
    const char* argv[] = {"openssl",    "s_server", "-accept",   "127.0.0.1:0", "-cert",
                          cert.c_str(), "-key",     key.c_str(), "-www",        nullptr};
    if (posix_spawnp(&pid_, "openssl", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    // Reads until the line "ACCEPT 127.0.0.1:PORT".
    std::string out;
    char c;
    while (pid_ > 0 && read(fds[0], &c, 1) == 1) {
      out += c;
      auto at = out.find("ACCEPT 127.0.0.1:");
      if (at != std::string::npos && out.back() == '\n') {
        port_ = std::atoi(out.c_str() + at + 17);
        break;
      }
    }
    out_ = fds[0];  // kept open: the server writes a line per connection
  }
  ~TLSServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  TLSServer(const TLSServer&) = delete;
  TLSServer& operator=(const TLSServer&) = delete;

  [[nodiscard]] int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = 0;
};

class TLSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pki_.ok()) << "openssl is needed to make the test certificates";
    ASSERT_GT(server_.port(), 0) << "openssl s_server did not start";
  }
  Result<Response> Get(const TransportOptions& options) {
    auto transport = NewTransport(options);
    Request req{.method = "GET",
                .url = "https://127.0.0.1:" + std::to_string(server_.port()) + "/",
                .headers = {},
                .body = std::nullopt,
                .timeout = std::chrono::seconds(30)};
    return Send(*transport, Context::Background(), req);
  }

  TestPKI pki_;
  TLSServer server_{pki_};
};

TEST_F(TLSTest, AnUntrustedCertificateIsRefused) {
  auto resp = Get({});
  ASSERT_FALSE(resp);
  const auto* te = errors::As<TransportError>(resp.error());
  ASSERT_NE(te, nullptr);
  EXPECT_EQ(te->kind, TransportError::Kind::kTls) << resp.error().Message();
}

TEST_F(TLSTest, TheSameExchangeSucceedsWithTheCATrusted) {
  auto resp = Get({.extra_ca_file = pki_.Path("ca.pem")});
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->status, 200);
}

TEST_F(TLSTest, TheHostNameIsChecked) {
  // The certificate names 127.0.0.1, not localhost.
  auto transport = NewTransport({.extra_ca_file = pki_.Path("ca.pem")});
  Request req{.method = "GET",
              .url = "https://localhost:" + std::to_string(server_.port()) + "/",
              .headers = {},
              .body = std::nullopt,
              .timeout = std::chrono::seconds(30)};
  auto resp = Send(*transport, Context::Background(), req);
  ASSERT_FALSE(resp);
  const auto* te = errors::As<TransportError>(resp.error());
  ASSERT_NE(te, nullptr);
  EXPECT_EQ(te->kind, TransportError::Kind::kTls) << resp.error().Message();
}

}  // namespace
}  // namespace qb::http
