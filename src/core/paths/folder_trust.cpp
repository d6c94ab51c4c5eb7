/*
 * Turns facts about owners, access entries and links into verdicts, and picks how a folder is
 * taken over and how its configuration file is protected. The Judge functions share one order:
 * link first, then owner, then who may write, and the first failure decides. The platform files
 * gather the facts, call these functions and turn a bad verdict into an error through VerdictText.
 * CheckDataPath and CheckBeforeOpen go the other way and call the platform checks; the latter does
 * so only after GuardLogOpens has set the process-wide flag.
 */
#include "core/paths/folder_trust.h"

#include <atomic>

#include "base/format.h"
#include "base/os.h"
#include "core/paths/paths.h"

namespace qb::trust {

bool TrustedSid(const std::string& sid) {
  return sid == kSystemSid || sid == kAdministratorsSid || sid == kTrustedInstallerSid;
}

namespace {

// Trusted when not a reparse point, owned by a trusted SID or self_sid, and
// no allowed entry for the object itself gives another SID one of rights.
Verdict judgeRights(const Security& s, const std::string& self_sid, std::uint32_t rights) {
  // An empty self_sid must match nothing: an owner whose SID could not be read is also empty text,
  // and would otherwise pass as this account.
  const auto trusted = [&self_sid](const std::string& sid) {
    return TrustedSid(sid) || (!self_sid.empty() && sid == self_sid);
  };
  if (s.reparse_point) return Verdict::kReparsePoint;
  if (!trusted(s.owner)) return Verdict::kForeignOwner;
  if (!s.has_dacl) return Verdict::kForeignWriter;
  for (const AccessEntry& e : s.entries) {
    // Skipping deny entries errs on the strict side: an allowed entry counts even where a deny
    // before it would cancel it.
    if (!e.allow || e.inherit_only) continue;
    if ((e.mask & rights) != 0 && !trusted(e.sid)) return Verdict::kForeignWriter;
  }
  return Verdict::kTrusted;
}

}  // namespace

Verdict Judge(const Security& s, const std::string& self_sid) { return judgeRights(s, self_sid, kChangeRights); }

namespace {

// The entry's own verdict goes before a link above it, so a missing file is reported as kMissing
// even when a folder above is a link.
Finding judgePath(const PathFacts& p, const std::string& self_sid) {
  if (!p.security) return {Verdict::kMissing, p.path};
  if (Verdict v = Judge(*p.security, self_sid); v != Verdict::kTrusted) return {v, p.path};
  if (!p.link_above.empty()) return {Verdict::kReparsePoint, p.link_above};
  return {};
}

}  // namespace

Finding JudgeProgram(const ProgramFacts& f, const std::string& self_sid) {
  // The file that named the program first: when that may be someone
  // else's, so may the program be.
  for (const PathFacts* p : {f.named_in ? &*f.named_in : nullptr, &f.program, &f.folder}) {
    // Null stands for a program that no file named.
    if (p == nullptr) continue;
    if (Finding found = judgePath(*p, self_sid); found.verdict != Verdict::kTrusted) return found;
  }
  return {};
}

Verdict JudgePosix(const PosixFacts& f, std::uint32_t self_uid) {
  if (f.symlink) return Verdict::kReparsePoint;
  if (f.uid != 0 && f.uid != self_uid) return Verdict::kForeignOwner;
  if ((f.mode & 022U) != 0) return Verdict::kForeignWriter;
  return Verdict::kTrusted;
}

// An entry for the Users with mask 0x0004 (add a subfolder) fails the program's own folder but
// passes a folder above, as kReplaceRights lacks that bit.
Verdict JudgeProgramPath(const Security& s, ProgramPlace place, const std::string& self_sid) {
  return judgeRights(s, self_sid, place == ProgramPlace::kAbove ? kReplaceRights : kChangeRights);
}

Verdict JudgeProgramPathPosix(const PosixFacts& f, ProgramPlace place, std::uint32_t self_uid) {
  if (place != ProgramPlace::kAbove) return JudgePosix(f, self_uid);
  constexpr std::uint32_t kSticky = 01000;
  // Decided before the mode is looked at, because a link's own permission bits are commonly 0777
  // and would fail the write test below.
  if (f.symlink) return f.uid == 0 ? Verdict::kTrusted : Verdict::kReparsePoint;
  if (f.uid != 0 && f.uid != self_uid) return Verdict::kForeignOwner;
  // Mode 01777 passes through its sticky bit, while 0777 and 0775 give kForeignWriter.
  if ((f.mode & 022U) != 0 && (f.mode & kSticky) == 0) return Verdict::kForeignWriter;
  return Verdict::kTrusted;
}

// The Windows descriptors are built from the same value, so a folder that was given these rights
// stays within the limit that TakeoverFor tests.
std::uint32_t UsersRights(FolderMode mode) { return mode == FolderMode::kShared ? kUsersModify : kUsersReadExecute; }

Takeover TakeoverFor(const Security& existing, FolderMode mode) {
  if (existing.reparse_point) return Takeover::kRemoveLink;
  if (existing.owner != kAdministratorsSid && existing.owner != kSystemSid) return Takeover::kReplace;
  if (!existing.has_dacl || !existing.dacl_protected) return Takeover::kReplace;
  // A Users entry of 0x1301BF leaves 0x010116 outside the read rights, so a kService folder is
  // replaced; for kShared nothing is left over and it is kept.
  for (const AccessEntry& e : existing.entries) {
    if (!e.allow || e.sid == kSystemSid || e.sid == kAdministratorsSid) continue;
    // Also what the folder hands down: whoever could open what it holds
    // with more rights may hold such a handle still.
    if (e.sid != kUsersSid || (e.mask & ~UsersRights(mode)) != 0) return Takeover::kReplace;
  }
  return Takeover::kKeep;
}

os::FileProtection ConfigProtectionFor(const Security& folder, bool as_system) {
  if (as_system) return os::FileProtection::kMachineOnly;
  if (folder.reparse_point || !folder.has_dacl || !folder.dacl_protected || !TrustedSid(folder.owner)) {
    return os::FileProtection::kOwnerOnly;
  }
  bool users_write = false;
  for (const AccessEntry& e : folder.entries) {
    // The Users' 0x1200A9 holds no change right and is skipped, which ends in kMachineOnly;
    // 0x1301BF does hold some and ends in kInherit.
    if (!e.allow || (e.mask & kChangeRights) == 0 || TrustedSid(e.sid)) continue;
    // The installer's shared folder lets the Users modify, never change
    // rights or owner; anything else is not the installer's.
    if (e.sid != kUsersSid || (e.mask & (kWriteDac | kWriteOwner | kGenericAll)) != 0) {
      return os::FileProtection::kOwnerOnly;
    }
    users_write = true;
  }
  return users_write ? os::FileProtection::kInherit : os::FileProtection::kMachineOnly;
}

std::string VerdictText(Verdict v, const std::string& path, const std::string& remedy) {
  switch (v) {
    case Verdict::kTrusted:
      return {};
    case Verdict::kReparsePoint:
      return Sprintf("%s is een koppeling naar een andere plek (junction of symbolische link); %s", path, remedy);
    case Verdict::kForeignOwner:
      return Sprintf("%s is van een gewone gebruiker; %s", path, remedy);
    case Verdict::kForeignWriter:
      return Sprintf("%s is door een gewone gebruiker te wijzigen; %s", path, remedy);
    case Verdict::kMissing:
      return Sprintf("%s bestaat niet; %s", path, remedy);
  }
  return {};
}

namespace {

std::atomic<bool> guard_log_opens{false};

}  // namespace

void GuardLogOpens() { guard_log_opens = true; }

Result<void> CheckBeforeOpen(const std::string& path) {
  // Relaxed order is enough, since the flag publishes no other data.
  if (!guard_log_opens.load(std::memory_order_relaxed)) return {};
  return CheckLinkFree(path, "de service schrijft er niet meer in; installeer de service opnieuw als beheerder");
}

Result<void> CheckDataPath(const std::string& config_path, const std::string& remedy) {
  const std::string logs = logDir();
  const auto in_logs = [&logs](const char* name) { return os::PathText(os::Path(logs) / name); };
  for (const std::string& p :
       {configDir(), logs, config_path, in_logs("quillbark-agent.log"), in_logs("quillbark-agent.log.1"),
        in_logs("print-log.csv"), in_logs("print-log.1.csv")}) {
    // Missing files pass, so logs not yet written are no error. A log file left out of this list
    // is not checked here.
    if (auto trusted = CheckTrusted(p, true, remedy); !trusted) return trusted;
  }
  return {};
}

bool Inside(const std::string& path, const std::string& folder) {
  const auto p = os::Path(path).lexically_normal();
  const auto f = os::Path(folder).lexically_normal();
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
    if (fi->empty() && std::next(fi) == f.end()) break;  // a trailing separator
    // Whole elements are compared, so /database does not lie in /data; a path that runs out first,
    // such as /data against /data/logs, lies outside.
    if (pi == p.end() || *pi != *fi) return false;
  }
  return true;
}

}  // namespace qb::trust
