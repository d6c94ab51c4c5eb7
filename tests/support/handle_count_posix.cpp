#include <filesystem>

#include "support/handle_count.h"

namespace qb::test {

int OpenHandleCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

}  // namespace qb::test
