// The data path's check on POSIX systems: lstat of the path and the folders
// above it.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/format.h"
#include "core/paths/folder_trust.h"

namespace qb::trust {
namespace {

std::optional<PosixFacts> facts(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return PosixFacts{S_ISLNK(st.st_mode), static_cast<std::uint32_t>(st.st_uid), static_cast<std::uint32_t>(st.st_mode)};
}

}  // namespace

Result<void> CheckTrusted(const std::string& path, bool check_parents, const std::string& remedy) {
  const std::filesystem::path p = std::filesystem::absolute(os::Path(path));
  const auto self = static_cast<std::uint32_t>(::geteuid());
  if (auto f = facts(p)) {
    if (Verdict v = JudgePosix(*f, self); v != Verdict::kTrusted) return Fail(Error(VerdictText(v, path, remedy)));
  }
  if (!check_parents) return {};
  // A link above that root made lies in root's own folders (/var/run and
  // the like); one that someone else made may lead anywhere.
  for (std::filesystem::path up = p.parent_path(); !up.empty(); up = up.parent_path()) {
    if (auto f = facts(up); f && f->symlink && f->uid != 0) {
      return Fail(Error(VerdictText(Verdict::kReparsePoint, os::PathText(up), remedy)));
    }
    if (up == up.root_path()) break;
  }
  return {};
}

Result<PathFacts> ReadPathFacts(const std::string& /*path*/, bool /*check_parents*/) {
  return Fail(errors::New("de rechten van een Windows-bestand zijn hier niet te lezen"));
}

Result<void> CheckProgram(const std::string& /*program*/, const std::string& /*named_in*/,
                          const std::string& /*remedy*/) {
  return Fail(errors::New("een programma wordt alleen op Windows zo gecontroleerd"));
}

Result<void> CheckLinkFree(const std::string& path, const std::string& remedy) {
  const std::filesystem::path p = std::filesystem::absolute(os::Path(path));
  for (std::filesystem::path at = p; !at.empty(); at = at.parent_path()) {
    // Above the path, a link that root made is root's own (the unit's
    // /var/lib/quillbark leads to /var/lib/private/quillbark).
    if (auto f = facts(at); f && f->symlink && (at == p || f->uid != 0)) {
      return Fail(Error(VerdictText(Verdict::kReparsePoint, os::PathText(at), remedy)));
    }
    if (at == at.root_path()) break;
  }
  return {};
}

Result<void> CheckProgramPath(const std::string& program, const std::string& remedy) {
  const std::filesystem::path p = std::filesystem::absolute(os::Path(program));
  const auto self = static_cast<std::uint32_t>(::geteuid());
  ProgramPlace place = ProgramPlace::kProgram;
  for (std::filesystem::path at = p; !at.empty(); at = at.parent_path()) {
    auto f = facts(at);
    if (!f) return Fail(Errorf("%s is niet te lezen", os::PathText(at)));
    if (Verdict v = JudgeProgramPathPosix(*f, place, self); v != Verdict::kTrusted) {
      return Fail(Error(VerdictText(v, os::PathText(at), remedy)));
    }
    if (at == at.root_path()) break;
    place = place == ProgramPlace::kProgram ? ProgramPlace::kFolder : ProgramPlace::kAbove;
  }
  return {};
}

os::FileProtection ConfigProtectionAt(const std::string& /*dir*/) { return os::FileProtection::kOwnerOnly; }

Result<void> SecureDataFolder(const std::string& /*dir*/, FolderMode /*mode*/) {
  return Fail(errors::New("de rechten van de gegevensmap worden alleen op Windows gezet"));
}

}  // namespace qb::trust
