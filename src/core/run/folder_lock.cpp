/*
 * Derives the data folder from the configuration path, creates it and tries its lock once. A lock
 * held elsewhere becomes a typed error with the folder and the holder's process number; other
 * failures pass on unchanged.
 */
#include "core/run/folder_lock.h"

#include "base/format.h"

namespace qb {

Result<std::unique_ptr<os::FileLock>> LockDataFolder(const std::string& config_path) {
  std::filesystem::path folder = os::Path(config_path).parent_path();
  // A bare file name such as "agent.json" has no parent path; the lock then goes in the current
  // directory.
  if (folder.empty()) folder = ".";
  const std::string folder_text = os::PathText(folder);
  if (auto made = os::CreateDirs(folder); !made) return Fail(made.error());
  const std::filesystem::path file = folder / kFolderLockName;
  auto lock = os::LockFile(file);
  if (lock) return lock;
  if (!errors::Is(lock.error(), os::ErrLocked())) return Fail(lock.error());
  FolderInUse in_use{folder_text, os::LockHolder(file)};
  std::string message = Sprintf("de gegevensmap %s is al in gebruik door een andere Quillbark Agent", folder_text);
  if (in_use.pid) message += Sprintf(" (proces %d)", *in_use.pid);
  return Fail(Error::Typed(std::move(in_use), std::move(message), lock.error()));
}

}  // namespace qb
