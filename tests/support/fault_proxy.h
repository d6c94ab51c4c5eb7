// A loopback HTTP proxy between the agent and the fake print server that
// spoils answers on request: it reads each request whole, asks which fault
// to play, and then forwards it and hands back the answer whole, broken or
// slowed down, or answers by itself with something no print server sends.
// It can also close its port, so that connecting is refused.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qb::test {

class FaultProxy {
 public:
  enum class Fault {
    kNone,            // the server's answer, unchanged
    kReset,           // half the server's answer, then a reset
    kCutShort,        // the head and half the body, then the connection ends
    kHTML,            // 200 with a web page, not sent on to the server
    kHugeBody,        // 200 with a body of 64 MiB and one byte, not sent on
    kEndlessHeaders,  // a status line and header lines that never end
    kTrickle,         // the server's answer, one byte per second
  };
  static constexpr std::size_t kFaultKinds = 7;

  // Forwards to the server at 127.0.0.1:upstream_port.
  explicit FaultProxy(int upstream_port);
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  // "http://127.0.0.1:PORT".
  [[nodiscard]] std::string URL() const;

  // Picks each request's fault from its target as it arrives (on the proxy's
  // thread); without one, nothing is spoilt.
  void SetFaults(std::function<Fault(const std::string& target)> pick);
  // How often each fault was played (kNone too).
  [[nodiscard]] std::size_t Played(Fault fault) const;

  // Closes the port and the open connections: connection attempts are
  // refused until Open() listens on the same port again (false: the port
  // was taken meanwhile).
  void Refuse();
  bool Open();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
  std::thread thread_;
};

}  // namespace qb::test
