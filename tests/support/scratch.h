// Test helpers: a scratch folder that is removed afterwards, and an
// environment variable set for the length of a scope.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/os.h"
#include "base/text.h"

namespace qb::test {

class ScratchDir {
 public:
  explicit ScratchDir(const std::string& suffix = "") {
    auto random = os::RandomBytes(6);
    path_ = std::filesystem::temp_directory_path() / os::Path("qb-test-" + HexLower(random.value()) + suffix);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // A path inside ("a/b" with the platform's separators), as UTF-8 text.
  [[nodiscard]] std::string Text(const std::string& rel = "") const {
    return os::PathText(rel.empty() ? path_ : (path_ / os::Path(rel)).make_preferred());
  }

 private:
  std::filesystem::path path_;
};

// The file's content, or an empty text when it cannot be read.
inline std::string ReadAll(const std::filesystem::path& p) { return os::ReadFile(p).value_or(std::string()); }

class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)), old_(os::GetEnv(name_)) {
    os::SetEnv(name_, value);
  }
  ~ScopedEnv() { os::SetEnv(name_, old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace qb::test
