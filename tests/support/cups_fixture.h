// The private CUPS daemons of the "cups" test fixture (cups-daemon.sh), as
// the tests of both builds see them: the Linux build through libcups and
// the command-line tools, the Windows build under Wine, whose winspool
// reaches the same daemon.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/format.h"

namespace qb::test {

// A job that CUPS finished, from the daemon's page log.
struct FinishedJob {
  int id = 0;
  std::string queue;
  std::string format;  // the document format, e.g. application/vnd.cups-raw
  std::string name;    // the job name
};

class CupsFixture {
 public:
  // The fixture's daemons; an error with a clear message when the tests run
  // without the fixture.
  static Result<CupsFixture> Open();

  // The socket of the daemon with the queues, and of the one without any.
  [[nodiscard]] std::string MainServer() const { return dir_ + "/main/cups.sock"; }
  [[nodiscard]] std::string EmptyServer() const { return dir_ + "/empty/cups.sock"; }

  // Points the queue's device at a raw printer on 127.0.0.1:port.
  [[nodiscard]] Result<void> PointQueue(std::string_view queue, int port) const;

  // The finished jobs of the queue, oldest first.
  [[nodiscard]] std::vector<FinishedJob> Finished(std::string_view queue) const;
  // Waits until the queue has count finished jobs and returns them.
  [[nodiscard]] Result<std::vector<FinishedJob>> WaitFinished(std::string_view queue, std::size_t count,
                                                              Duration bound = std::chrono::seconds(60)) const;

  // Points the queue at a new printer, prints through print and checks (as a
  // test's failures) that the printer got data byte for byte and that CUPS
  // finished the job under this name and, when given, in this format.
  void ExpectJob(std::string_view queue, const std::string& data, const std::function<Result<void>()>& print,
                 std::string_view name, std::optional<std::string_view> format = std::nullopt) const;

 private:
  explicit CupsFixture(std::string dir) : dir_(std::move(dir)) {}
  std::string dir_;  // the fixture's directory as the host system names it
};

// Runs a program of the host system (Linux) with these arguments and waits
// for its end; an error with its output when it fails.
Result<void> RunHostCommand(const std::vector<std::string>& argv);
// A file of the host system, as this program opens it.
std::string HostPath(std::string_view hostPath);

}  // namespace qb::test
