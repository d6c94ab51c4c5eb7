// The agent as a system service, as far as the command line needs the
// system's service manager: service_win.cpp speaks to Windows' service
// control manager; on Linux systemd runs the agent (service_posix.cpp).
#pragma once

#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace qb::service {

// The service's name and the name the system shows.
inline constexpr const char* kName = "QuillbarkAgent";
inline constexpr const char* kDisplayName = "Quillbark Agent";

// Registers the service to run `"<program>" service run` at system start as
// the system account; an existing registration gets this program's path.
Result<void> Install(const std::string& program);
// Stops the service when it runs and removes its registration. false when
// it was not installed.
Result<bool> Uninstall();
// Starts the service and waits until it runs.
Result<void> Start();
// Stops the service and waits until it has stopped. false when it did not run.
Result<bool> Stop();

// What the service runs: it calls running() once it is ready to work, and
// returns 0, or another exit code when it could not start.
using Body = std::function<int(const Context& ctx, const std::function<void()>& running)>;

// Writes a line to the system's event log under the service's name, for
// what the service cannot write to its own log (Windows; elsewhere nothing:
// systemd keeps what the agent writes to standard output).
void LogEvent(const std::string& line);

// Sets the rights of the machine's data folder for the service (mode
// "service"), for every account ("shared"), or ("") for the service when it
// is installed, else for every account (Windows only).
Result<void> SecureDataFolder(const std::string& mode);

// Runs body as the service, when the service manager started this process:
// the manager's stop or shutdown request ends body's context, and the stop is
// reported once body has returned, with its exit code.
Result<void> Run(const Body& body);

// Starts an update's installer without waiting for it, outside the
// service's job, so that it outlives the service that it stops: an MSI
// through msiexec (silent, without restart, with its log at log), the NSIS
// installer with /S /SERVICE. The file is held against changes from its
// last check (its SHA-256 must still be sha256) until it has started
// (Windows; elsewhere an error).
Result<void> StartInstaller(const std::string& path, const std::string& log, const std::string& sha256);

// The lines of the command line's help on running the agent as the
// system's service on this platform.
const char* Help();

}  // namespace qb::service
