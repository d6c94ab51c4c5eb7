#include "base/version.h"

#include <mutex>

namespace qb {
namespace {

// The version and its lock; a host sets it at start, any task reads it.
struct Held {
  std::mutex mu;
  std::string version = "dev";
};
Held& held() {
  static Held h;
  return h;
}

}  // namespace

std::string AgentVersion() {
  std::lock_guard lock(held().mu);
  return held().version;
}
void SetAgentVersion(std::string version) {
  std::lock_guard lock(held().mu);
  held().version = std::move(version);
}

const char* BuildOS() { return QB_BUILD_OS; }

}  // namespace qb
