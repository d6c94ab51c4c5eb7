#include "base/version.h"

namespace qb {
namespace {
std::string& Version() {
  static std::string version = "dev";
  return version;
}
}  // namespace

const std::string& AgentVersion() { return Version(); }
void SetAgentVersion(std::string version) { Version() = std::move(version); }

const char* BuildOS() { return QB_BUILD_OS; }

}  // namespace qb
