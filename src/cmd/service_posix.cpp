/*
 * Refuses the service operations with one shared error that names the systemd command to use
 * instead; ServiceCommand prints it and returns 1.
 */
#include "cmd/service.h"

namespace qb::service {
namespace {

Error onLinux() {
  return errors::New(
      "op Linux draait de agent als systeemdienst via systemd, met de unit van het Debian-pakket: installeer dat "
      "pakket en start de dienst met sudo systemctl enable --now quillbark-agent");
}

}  // namespace

Result<void> Install(const std::string& /*program*/) { return Fail(onLinux()); }
Result<bool> Uninstall() { return Fail(onLinux()); }
Result<void> Start() { return Fail(onLinux()); }
Result<bool> Stop() { return Fail(onLinux()); }
// The body is never called, so the run verb fails before any of the setup that ServiceCommand put
// in it.
Result<void> Run(const Body& /*body*/) { return Fail(onLinux()); }
// With no result to carry an error, this drops the line silently.
void LogEvent(const std::string& /*line*/) {}

const char* Help() {
  return "  sudo systemctl enable --now quillbark-agent\n"
         "                                   de agent als systeemdienst: pas als het\n"
         "                                   Debian-pakket, met de unit, geïnstalleerd is\n";
}
Result<void> SecureDataFolder(const std::string& /*mode*/) { return Fail(onLinux()); }
Result<void> StartInstaller(const std::string& /*path*/, const std::string& /*log*/, const std::string& /*sha256*/) {
  return Fail(onLinux());
}

}  // namespace qb::service
