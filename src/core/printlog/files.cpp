/*
 * Forwards the print log's file calls to os and fixes two choices there: a rename does not wait
 * for holders, and a file opened for appending is owner-only.
 */
#include "core/printlog/files.h"

namespace qb::printlog {
namespace {

class SystemFileCalls final : public Files {
 public:
  Result<os::FileInfo> Stat(const std::filesystem::path& p) override { return os::Stat(p); }
  Result<void> Rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return os::Rename(from, to, /*wait_for_holders=*/false);
  }
  Result<void> CreateDirs(const std::filesystem::path& p) override { return os::CreateDirs(p); }
  Result<std::unique_ptr<os::AppendFile>> OpenAppend(const std::filesystem::path& p) override {
    return os::OpenAppend(p, /*owner_only=*/true);
  }
  Result<std::unique_ptr<os::ReadableFile>> OpenRead(const std::filesystem::path& p) override {
    return os::OpenRead(p);
  }
};

}  // namespace

std::shared_ptr<Files> SystemFiles() {
  // The object has no fields, so one instance, made at the first call, serves every caller.
  static const std::shared_ptr<Files> files = std::make_shared<SystemFileCalls>();
  return files;
}

}  // namespace qb::printlog
