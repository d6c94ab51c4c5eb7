// Whether a file or folder of the data path may be trusted by the agent that
// runs as the system (the Windows service, the systemd unit): nobody but the
// system, the administrators (or root) may own it or change it, and it is no
// link to somewhere else. The verdicts are pure functions over what the
// platform files read (folder_trust_win.cpp, folder_trust_posix.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/os.h"

namespace qb::trust {

// Well-known Windows SIDs, in their text form.
inline constexpr const char* kSystemSid = "S-1-5-18";
inline constexpr const char* kAdministratorsSid = "S-1-5-32-544";
inline constexpr const char* kUsersSid = "S-1-5-32-545";
inline constexpr const char* kTrustedInstallerSid = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// The access rights that let a holder change a file or a folder's contents,
// delete it, or change its rights or owner.
inline constexpr std::uint32_t kWriteData = 0x0002;       // FILE_WRITE_DATA, FILE_ADD_FILE
inline constexpr std::uint32_t kAppendData = 0x0004;      // FILE_APPEND_DATA, FILE_ADD_SUBDIRECTORY
inline constexpr std::uint32_t kDeleteChild = 0x0040;     // FILE_DELETE_CHILD
inline constexpr std::uint32_t kDelete = 0x00010000;      // DELETE
inline constexpr std::uint32_t kWriteDac = 0x00040000;    // WRITE_DAC
inline constexpr std::uint32_t kWriteOwner = 0x00080000;  // WRITE_OWNER
inline constexpr std::uint32_t kGenericAll = 0x10000000;
inline constexpr std::uint32_t kGenericWrite = 0x40000000;
inline constexpr std::uint32_t kChangeRights =
    kWriteData | kAppendData | kDeleteChild | kDelete | kWriteDac | kWriteOwner | kGenericAll | kGenericWrite;

// One entry of a DACL.
struct AccessEntry {
  std::string sid;
  bool allow = true;
  bool inherit_only = false;  // applies to what the folder holds, not to itself
  std::uint32_t mask = 0;
};

// A Windows file's or folder's security as read from the system.
struct Security {
  bool reparse_point = false;  // junction, symbolic link or mount point
  std::string owner;           // SID text
  bool has_dacl = true;        // false: a NULL DACL, every right for everyone
  bool dacl_protected = false;
  std::vector<AccessEntry> entries;
};

enum class Verdict {
  kTrusted,
  kReparsePoint,   // a link: the path leads elsewhere
  kForeignOwner,   // owned by someone else
  kForeignWriter,  // someone else may change it
  kMissing,        // nothing there, where something must be
};

// SYSTEM, the Administrators and TrustedInstaller.
bool TrustedSid(const std::string& sid);
// Trusted when not a reparse point, owned by a trusted SID or by self_sid
// (the account the checking process runs as: the system's for the service),
// with a DACL in which no allowed entry that applies to the object itself
// gives another SID a right to change it. Deny entries are not counted on.
Verdict Judge(const Security& s, const std::string& self_sid);

// A POSIX file's or folder's facts, as lstat gives them.
struct PosixFacts {
  bool symlink = false;
  std::uint32_t uid = 0;
  std::uint32_t mode = 0;  // the permission bits
};
// Trusted when no symbolic link, owned by root or by self_uid, and not
// writable by group or others.
Verdict JudgePosix(const PosixFacts& f, std::uint32_t self_uid);

// What the data folder's rights are set to: one folder for every account
// of the machine (no service), or the service's alone.
enum class FolderMode { kShared, kService };

// How config.json is protected when it is saved in a folder with these
// rights: the folder's own rights (the installer's shared folder), the
// system and the administrators alone (the installer's service folder), or
// the saving user, the system and the administrators (a folder that the
// program made itself).
os::FileProtection ConfigProtectionFor(const Security& folder);
// The same for the folder at dir, read from the system; on POSIX always
// kOwnerOnly (mode 0600).
os::FileProtection ConfigProtectionAt(const std::string& dir);

// What the check reads of one path: the entry's own security (none when
// nothing is there) and the first folder above it that is a link.
struct PathFacts {
  std::string path;
  std::optional<Security> security;
  std::string link_above;  // "" when there is none, or it was not looked for
};

// A program that this process is to start: the program, the folder that
// holds it and, when a file named it (config.json's sumatra_path), that
// file.
struct ProgramFacts {
  PathFacts program;
  PathFacts folder;
  std::optional<PathFacts> named_in;
};

// The path that failed and why; kTrusted with no path when none did.
struct Finding {
  Verdict verdict = Verdict::kTrusted;
  std::string path;
};

// Whether the program may be started by self_sid's process: the file that
// named it, the program and its folder each trusted by Judge for self_sid,
// with no link at or above any of them; the program and the file that named
// it must be there. A file that anyone else may change could name any
// program, which would then run with this account's rights.
Finding JudgeProgram(const ProgramFacts& f, const std::string& self_sid);

// The Dutch line for a path that failed the check; remedy says what to do.
std::string VerdictText(Verdict v, const std::string& path, const std::string& remedy);

// Checks the path as the system's agent must before it trusts it: on
// Windows owner and DACL, on POSIX owner and mode, and on both no link at
// the path itself or (check_parents) at any folder above it. A missing path
// passes. The error reads as VerdictText with remedy.
Result<void> CheckTrusted(const std::string& path, bool check_parents, const std::string& remedy);

// What the check reads of the path (Windows; elsewhere an error: there is
// no such security to read). check_parents looks for links above it.
Result<PathFacts> ReadPathFacts(const std::string& path, bool check_parents);

// Reads the program's facts (named_in: the file that named it, or "") and
// judges them for the account that this process runs as; the error reads as
// VerdictText with remedy.
Result<void> CheckProgram(const std::string& program, const std::string& named_in, const std::string& remedy);

// The data path of the agent that runs as the system: the data folder, its
// logs folder with the log files and the configuration file, each trusted,
// and no link in the folders above them.
Result<void> CheckDataPath(const std::string& config_path, const std::string& remedy);

// True when path lies in folder or is folder itself, compared by their
// elements as written.
bool Inside(const std::string& path, const std::string& folder);

// Sets the data folder (created when missing, a link in its place removed)
// to the rights of mode, owned by the Administrators, recursively, links
// inside removed; config.json in it for the system and the administrators
// alone in service mode. Windows only: elsewhere an error.
Result<void> SecureDataFolder(const std::string& dir, FolderMode mode);

}  // namespace qb::trust
