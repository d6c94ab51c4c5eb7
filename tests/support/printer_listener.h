// A network receipt printer for tests: a TCP listener on a loopback port
// that records what every connection sent, or plays a printer's faults.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/format.h"

namespace qb::test {

class PrinterListener {
 public:
  enum class Mode {
    kRead,         // reads every connection to its end, then closes it
    kNeverRead,    // accepts and holds the connection, reads nothing
    kNeverAccept,  // a backlog of one that is never taken from: further
                   // connection attempts get no answer
    kResetMidJob,  // reads the first bytes of a connection, then resets it
    kOneAtATime,   // a backlog of one; the next connection is accepted
                   // once the one before has ended
  };

  // Listens on host (a loopback address) at a port that the system picks.
  static Result<std::unique_ptr<PrinterListener>> Start(Mode mode = Mode::kRead, std::string_view host = "127.0.0.1");
  virtual ~PrinterListener() = default;

  [[nodiscard]] virtual int Port() const = 0;
  // What the index-th connection sent, once its sender has closed it; an
  // error when that doesn't happen within bound.
  virtual Result<std::string> Received(std::size_t index, Duration bound = std::chrono::seconds(60)) = 0;
  // Waits until index+1 connections were accepted.
  virtual Result<void> WaitAccepted(std::size_t index, Duration bound = std::chrono::seconds(60)) = 0;
  // The connections accepted so far.
  [[nodiscard]] virtual std::size_t Accepted() const = 0;
  // From now on, in kRead mode, each ESC/POS status request DLE EOT n that
  // arrives is answered with answers[n] when it has one; without any, the
  // requests go unanswered, like on a printer that doesn't support them.
  virtual void AnswerStatus(std::map<int, unsigned char> answers) = 0;
};

// A loopback port that was just free: connecting to it is refused.
Result<int> ClosedPort();

}  // namespace qb::test
