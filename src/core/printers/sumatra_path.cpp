/*
 * Guards one process-wide string with a mutex; readers get a copy, so no reference outlives the
 * lock. Both are created on first use.
 */
#include "core/printers/sumatra_path.h"

#include <mutex>
#include <utility>

namespace qb {
namespace {

std::mutex& pathMutex() {
  static std::mutex mu;
  return mu;
}

std::string& pathValue() {
  static std::string value;
  return value;
}

}  // namespace

void SetConfiguredSumatraPath(std::string path) {
  std::scoped_lock lock(pathMutex());
  pathValue() = std::move(path);
}

std::string ConfiguredSumatraPath() {
  std::scoped_lock lock(pathMutex());
  return pathValue();
}

}  // namespace qb
