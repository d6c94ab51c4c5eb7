#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/policy/policy.h"
#include "support/policy_fixture.h"

namespace qb::test {

PolicyFixture::PolicyFixture(const json::Value& values) {
  const auto dir = std::filesystem::temp_directory_path() / ("qb-policy-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  location_ = (dir / "policy.json").string();
  std::ofstream(location_) << json::Compact(values);
  ::chmod(location_.c_str(), 0644);
  SetPolicyLocationForTests(location_);
}

PolicyFixture::~PolicyFixture() {
  SetPolicyLocationForTests("");
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(location_).parent_path(), ec);
}

}  // namespace qb::test
