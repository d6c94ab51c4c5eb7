// The Windows service's own update: the installer that a signed feed
// names is downloaded into a folder that only the administrators and the
// system may change, checked against the feed, and run once no job prints
// or waits. At most one attempt per version and day.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "core/update/feed.h"

namespace qb::http {
class Transport;
}

namespace qb::update {

struct InstallOptions {
  std::string folder;   // where the download goes; the host keeps it for the administrators
  std::string running;  // this version
  std::shared_ptr<http::Transport> transport;
  // Whether no job prints and none waits.
  std::function<bool()> idle;
  // Starts the installer at path with its log at log, without waiting for
  // it (it stops and starts the service that starts it), once the file
  // still has this SHA-256.
  std::function<Result<void>(const std::string& path, const std::string& log, const std::string& sha256)> run;
  Duration idle_poll = std::chrono::seconds(5);
  // Today's local date ("2027-01-03"): a version is tried once per day.
  std::function<std::string()> today;
};

// The command line that starts an installer silently: msiexec from the
// system folder for an MSI (without restart, with its log), the NSIS
// installer with /S /SERVICE.
std::string InstallerCommand(std::string_view system_folder, std::string_view path, std::string_view log);

// The name of the download in the folder: the address's last part, when it
// is a plain name that ends in .msi or .exe.
Result<std::string> InstallerName(std::string_view url);

// Downloads, checks and runs the installer of offer; returns without doing
// anything when this version was tried today already. Every refusal and
// failure is returned for the log.
Result<void> InstallUpdate(const Context& ctx, const Offer& offer, const InstallOptions& options);

// After a start: when the last attempt was for a newer version than this
// one, the line that says it did not succeed; else empty.
std::string LastAttemptFailed(const std::string& folder, const std::string& running);

}  // namespace qb::update
