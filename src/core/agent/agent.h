// The agent: the supervisor that runs one loop cycle after another, the home
// of the job loop and the keeper of the live status.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/sync.h"
#include "core/api/printer_info.h"
#include "core/api/records.h"
#include "core/config/config.h"

namespace qb {

// The live status; the status snapshot copies these fields.
struct LiveStatus {
  bool Connected = false;
  std::string LastError;
  std::optional<std::chrono::system_clock::time_point> LastSeen;
  std::vector<ServerPrinter> Printers;
  std::vector<PrinterInfo> Local;
};

class Agent {
 public:
  Agent(std::shared_ptr<ConfigStore> store, std::string log_path);

  // The supervisor: runs loop cycles until ctx ends, then waits for the
  // cycle and (bounded) for result reports still running.
  void Run(const Context& ctx);

  // Runs change on the live status under the status lock.
  void setStatus(const std::function<void(LiveStatus&)>& change);
  [[nodiscard]] LiveStatus status() const;

  // Waits until no result report runs or timeout has passed.
  void waitResults(Duration timeout);
  // The count of running result reports; each report task adds itself.
  WaitGroup& results() { return results_; }

  [[nodiscard]] const std::string& logPath() const { return log_path_; }

  // How long a stop waits for result reports (10 s; tests shorten it).
  void setResultsWaitForTest(Duration d) { results_wait_ = d; }

 private:
  // One loop cycle for one configuration.
  void loop(const Context& ctx);
  // The signed-in body of a cycle.
  void runSignedIn(const Context& ctx, const Config& cfg);

  std::shared_ptr<ConfigStore> store_;
  std::string log_path_;
  mutable std::mutex mu_;
  LiveStatus status_;
  WaitGroup results_;
  Duration results_wait_ = std::chrono::seconds(10);
};

}  // namespace qb
