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
// The rights on a folder above a path that let a holder put another entry
// in the path's place: rename or delete the folder or what it holds, or
// change its rights or owner. Adding an entry of a new name does not.
inline constexpr std::uint32_t kReplaceRights = kDeleteChild | kDelete | kWriteDac | kWriteOwner | kGenericAll;
// What the Users get on a folder that every account may change (modify),
// and on one that they may only read (read and execute).
inline constexpr std::uint32_t kUsersModify = 0x1301BF;
inline constexpr std::uint32_t kUsersReadExecute = 0x1200A9;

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

// Where an entry lies on the path of the program that the service runs.
enum class ProgramPlace {
  kProgram,  // the program file itself
  kFolder,   // the folder that holds it, where Windows also looks for its DLLs
  kAbove,    // a folder further up
};
// The program and its folder must pass Judge. A folder above may let others
// add entries (C:\ lets every account make a folder), but not own it or
// hold kReplaceRights on it, and it is no link.
Verdict JudgeProgramPath(const Security& s, ProgramPlace place, const std::string& self_sid);
// The same on POSIX: the program and its folder as JudgePosix; a folder
// above may be a link that root made, and writable by others only with the
// sticky bit (others can then rename nothing of root's).
Verdict JudgeProgramPathPosix(const PosixFacts& f, ProgramPlace place, std::uint32_t self_uid);

// The program file, its folder and every folder above it, read from the
// system, each as JudgeProgramPath says; a missing one is an error. The
// error reads as VerdictText with remedy.
Result<void> CheckProgramPath(const std::string& program, const std::string& remedy);

// What a folder's rights are set to: the data folder for every account of
// the machine (no service) or for the service alone, or the folder that the
// programs are installed in (the Users read and execute).
enum class FolderMode { kShared, kService, kPrograms };
// The rights the Users get on such a folder and what it holds.
std::uint32_t UsersRights(FolderMode mode);

// How a folder that is there is taken over for mode.
enum class Takeover {
  // Owned by the administrators or the system, a protected DACL, and no one
  // else holds or could have held more than mode gives the Users: its rights
  // are set in place.
  kKeep,
  // Anything else: a new folder is made beside it with its rights, the files
  // are copied over and the new folder takes the old one's place, so that
  // no handle that someone opened before refers to the folder in use.
  kReplace,
  // A junction or a link: removed, and a new folder made in its place.
  kRemoveLink,
};
Takeover TakeoverFor(const Security& existing, FolderMode mode);

// How config.json is protected when it is saved in a folder with these
// rights: the folder's own rights (the installer's shared folder), the
// system and the administrators alone (the installer's service folder), or
// the saving user, the system and the administrators (a folder that the
// program made itself). The system's agent (as_system) always saves it for
// the system and the administrators alone, whatever the folder says.
os::FileProtection ConfigProtectionFor(const Security& folder, bool as_system = false);
// The same for the folder at dir, read from the system, as the account this
// process runs as; on POSIX always kOwnerOnly (mode 0600).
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

// No link at the path itself, nor at a folder above it (on POSIX: above
// it, none that root did not make). A missing part passes.
Result<void> CheckLinkFree(const std::string& path, const std::string& remedy);

// The agent that runs as the system (the Windows service, the systemd unit)
// checks before every open of its log files (the agent log, the print log)
// that no link has come into their path since its start. Switched on once
// for the whole process; while it is off, CheckBeforeOpen costs nothing.
void GuardLogOpens();
// ok while the guard is off; else CheckLinkFree.
Result<void> CheckBeforeOpen(const std::string& path);

// The data path of the agent that runs as the system: the data folder, its
// logs folder with the log files and the configuration file, each trusted,
// and no link in the folders above them.
Result<void> CheckDataPath(const std::string& config_path, const std::string& remedy);

// True when path lies in folder or is folder itself, compared by their
// elements as written.
bool Inside(const std::string& path, const std::string& folder);

// Sets the folder (created when missing, in one step with its rights; a
// link in its place removed) to the rights of mode, owned by the
// Administrators, recursively, links inside removed; config.json in it for
// the system and the administrators alone unless mode is kShared. A folder
// that is there is kept or replaced as TakeoverFor says, and so is each
// folder inside; a folder that was replaced is moved aside to
// "<name>.oud-<date>-<time>" and removed, without following a link in it
// (left when a file in it cannot be removed: its planter holds it open).
// The install folder (kPrograms) is made anew empty instead, and from the
// folder moved aside only the installer's own files are removed.
// Windows only: elsewhere an error.
Result<void> SecureDataFolder(const std::string& dir, FolderMode mode);

}  // namespace qb::trust
