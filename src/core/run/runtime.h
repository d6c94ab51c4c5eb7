// The runtime: the assembled agent that a host creates and runs.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/os.h"
#include "core/agent/agent.h"
#include "core/config/config.h"
#include "core/panel/ui.h"

namespace qb {
namespace update {
class Checker;
}

// How long a stop waits for the panel server once the agent has stopped:
// past its 3 s grace for the requests that run.
inline constexpr Duration kPanelStopWait = std::chrono::seconds(5);

class Runtime {
  // The data folder's lock, held for the runtime's life; declared first, so
  // that it goes last.
  std::unique_ptr<os::FileLock> lock_;

 public:
  // lock: the data folder's, held for the runtime's life (none in tests
  // that build a runtime by hand).
  Runtime(std::shared_ptr<ConfigStore> store, std::shared_ptr<qb::Agent> agent, std::string ui_addr,
          std::unique_ptr<os::FileLock> lock = nullptr);

  // Runs the agent until ctx ends; with serve on, the panel server runs
  // beside it unless the panel address is "off".
  void Run(const Context& ctx, bool serve);

  // The panel's route table without the guard, for hosts that show the
  // panel without a listening socket.
  [[nodiscard]] panel::Handler Handler() const;

  // Lets the update checker install a newer version with run (the Windows
  // service's installer start), downloading it into folder.
  void InstallUpdates(
      std::string folder,
      std::function<Result<void>(const std::string& path, const std::string& log, const std::string& sha256)> run);

  // The shared configuration store and the agent.
  const std::shared_ptr<ConfigStore> Store;
  const std::shared_ptr<qb::Agent> Agent;

  // The panel address, fixed when the runtime was created.
  [[nodiscard]] const std::string& uiAddr() const { return ui_->addr(); }

 private:
  // Shared with the panel server's task, which may outlive Run.
  std::shared_ptr<UI> ui_;
  std::shared_ptr<update::Checker> updates_;
};

// Takes the data folder (before anything in it is read or written), opens
// the agent log and the configuration on config_path and assembles the
// runtime. Returned errors: the folder's lock (FolderInUse when another
// agent holds it) and the configuration store's.
Result<std::unique_ptr<Runtime>> NewRuntime(const std::string& config_path);
// The same with the folder's lock taken already.
Result<std::unique_ptr<Runtime>> NewRuntime(const std::string& config_path, std::unique_ptr<os::FileLock> lock);

// As NewRuntime, for a service: while another agent holds the data folder,
// tells waiting once and tries again every `every`, until that agent ends
// or ctx does (then the FolderInUse error is returned).
Result<std::unique_ptr<Runtime>> NewRuntimeWhenFree(const Context& ctx, const std::string& config_path, Duration every,
                                                    const std::function<void(const Error&)>& waiting);

}  // namespace qb
