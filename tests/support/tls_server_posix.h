// A private test CA with a certificate for 127.0.0.1 signed by it, and an
// "openssl s_server -www" that presents it on a loopback port.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/scratch.h"

extern char** environ;

namespace qb::test {

inline bool RunQuietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A private CA and a server certificate for 127.0.0.1 signed by it.
class TestPKI {
 public:
  TestPKI() {
    const std::string d = dir_.Text();
    ok_ = RunQuietly("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj '/CN=Quillbark Test CA' -keyout " + d +
                     "/ca.key -out " + d + "/ca.pem") &&
          RunQuietly("openssl req -newkey rsa:2048 -nodes -subj '/CN=127.0.0.1' -keyout " + d + "/srv.key -out " + d +
                     "/srv.csr") &&
          RunQuietly("printf 'subjectAltName=IP:127.0.0.1\\n' > " + d + "/ext.cnf") &&
          RunQuietly("openssl x509 -req -days 1 -in " + d + "/srv.csr -CA " + d + "/ca.pem -CAkey " + d +
                     "/ca.key -CAcreateserial -extfile " + d + "/ext.cnf -out " + d + "/srv.pem");
  }
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] std::string Path(const std::string& name) const { return dir_.Text(name); }

 private:
  ScratchDir dir_;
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

}  // namespace qb::test
