/*
 * Keeps one process-wide path setting and the last refusal reported for it, both under one mutex,
 * so a path is never read with another setting's file.
 */
#include "core/printers/sumatra_path.h"

#include <mutex>
#include <optional>
#include <utility>

namespace qb {
namespace {

struct State {
  std::mutex mu;
  ConfiguredSumatra value;
  std::optional<ConfiguredSumatra> refused;  // the last refusal that was told
};

State& state() {
  static State s;
  return s;
}

}  // namespace

void SetConfiguredSumatraPath(std::string path, std::string config_file) {
  State& s = state();
  std::scoped_lock lock(s.mu);
  s.value = ConfiguredSumatra{std::move(path), std::move(config_file)};
}

// Takes no lock itself: the call below locks the mutex, which is not recursive.
std::string ConfiguredSumatraPath() { return ConfiguredSumatraSetting().path; }

ConfiguredSumatra ConfiguredSumatraSetting() {
  State& s = state();
  std::scoped_lock lock(s.mu);
  return s.value;
}

bool FirstRefusalOf(const ConfiguredSumatra& setting) {
  State& s = state();
  std::scoped_lock lock(s.mu);
  // Only the last refusal is kept, so refusing A, B, A returns true three times.
  if (s.refused && s.refused->path == setting.path && s.refused->config_file == setting.config_file) return false;
  s.refused = setting;
  return true;
}

void ConfiguredSumatraAccepted() {
  State& s = state();
  std::scoped_lock lock(s.mu);
  s.refused.reset();
}

}  // namespace qb
