// One agent per data folder: the runtime holds an exclusive lock on a file
// beside the configuration for as long as it lives.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/os.h"

namespace qb {

inline constexpr const char* kFolderLockName = "quillbark-agent.lock";

// The error of a folder that another agent holds; pid when it can be read.
struct FolderInUse {
  std::string folder;
  std::optional<std::int64_t> pid;
};

// Takes the data folder of config_path (made when missing), without
// waiting. Another agent's hold is an error with the payload FolderInUse.
Result<std::unique_ptr<os::FileLock>> LockDataFolder(const std::string& config_path);

}  // namespace qb
