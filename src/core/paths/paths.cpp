/*
 * Picks the folder for data, logs and configuration from environment variables, then a platform
 * fallback, then the working directory. configDir runs the move of the former folder before it
 * returns, so logDir triggers it too, and so does defaultConfigPathFor when no file lies beside
 * the program. DisableLegacyMove therefore has to come before the first of these calls to have its
 * effect.
 */
#include "core/paths/paths.h"

#include <atomic>
#include <filesystem>
#include <system_error>

#include "base/os.h"
#include "core/paths/paths_platform.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

// Joins like a path join that drops a leading "." element.
std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir == ".") return name;
  return os::PathText(os::Path(dir) / os::Path(name));
}

bool Exists(const std::string& p) {
  std::error_code ec;
  return fs::exists(fs::status(os::Path(p), ec));
}

std::atomic<bool> legacy_move{true};

}  // namespace

void DisableLegacyMove() { legacy_move = false; }

std::string configDirFor(const std::string& name) {
  for (const char* var : {"ProgramData", "AppData"}) {
    auto base = os::GetEnv(var);
    if (base && !base->empty()) return Join(*base, name);
  }
  if (auto base = fallbackBaseFolder()) return Join(*base, name);
  return ".";
}

void migrateLegacyDir(const std::string& former, const std::string& current) {
  if (!legacy_move || former == current) return;
  // An existing current folder wins, so nothing is merged into it and later calls stop here.
  if (Exists(current)) return;
  if (!Exists(former)) return;
  fs::path parent = os::Path(current).parent_path();
  // The rename needs the parent to exist; a failure of either step is dropped, and configDir still
  // returns the new path.
  if (!parent.empty()) (void)os::CreateDirs(parent);
  (void)os::Rename(os::Path(former), os::Path(current));
}

std::string configDir() {
  std::string current = configDirFor("Quillbark");
  migrateLegacyDir(configDirFor("Ledgerly"), current);
  return current;
}

std::string logDir() { return Join(configDir(), "logs"); }

std::string defaultConfigPathFor(const std::string& program_dir) {
  if (!program_dir.empty()) {
    std::string beside = Join(program_dir, "config.json");
    if (Exists(beside)) return beside;
  }
  return Join(configDir(), "config.json");
}

std::string DefaultConfigPath() {
  std::string dir;
  if (auto exe = os::ExecutablePath()) dir = os::PathText(os::Path(*exe).parent_path());
  return defaultConfigPathFor(dir);
}

}  // namespace qb
