// The file calls of the print log. The agent's print log uses the system's
// (SystemFiles); another set may keep the files elsewhere, as the fuzz
// target does in memory, so that what reads and writes the rows is the same
// either way.
#pragma once

#include <filesystem>
#include <memory>

#include "base/error.h"
#include "base/os.h"

namespace qb::printlog {

class Files {
 public:
  virtual ~Files() = default;
  // As os::Stat: error kind ErrNotExist when the file is missing.
  virtual Result<os::FileInfo> Stat(const std::filesystem::path& p) = 0;
  // As os::Rename, without waiting for a program that holds the file.
  virtual Result<void> Rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  virtual Result<void> CreateDirs(const std::filesystem::path& p) = 0;
  // As os::OpenAppend, with access for the owner alone.
  virtual Result<std::unique_ptr<os::AppendFile>> OpenAppend(const std::filesystem::path& p) = 0;
  // As os::OpenRead: error kind ErrNotExist when the file is missing.
  virtual Result<std::unique_ptr<os::ReadableFile>> OpenRead(const std::filesystem::path& p) = 0;
};

// The system's files, through os.
std::shared_ptr<Files> SystemFiles();

}  // namespace qb::printlog
