// The data path's check and the data folder's rights on Windows. Every file
// is opened without following a reparse point, so what is read or changed is
// the entry itself, never where a junction or link leads.
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/win_util.h"
#include "core/paths/folder_trust.h"

namespace qb::trust {
namespace {

namespace fs = std::filesystem;
using win::UniqueHandle;

constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

UniqueHandle openEntry(const fs::path& p, DWORD access) {
  return UniqueHandle(CreateFileW(p.c_str(), access, kShare, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

Error systemError(const char* what, const fs::path& p, DWORD code) {
  return Errorf("%s %s: %s", what, os::PathText(p), win::SystemMessage(code));
}

std::string sidText(PSID sid) {
  wchar_t* text = nullptr;
  if (sid == nullptr || !ConvertSidToStringSidW(sid, &text)) return {};
  std::string out = win::Narrow(text);
  LocalFree(text);
  return out;
}

bool isReparsePoint(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(h, &info) != 0 && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

Result<Security> readSecurity(HANDLE h, const fs::path& p) {
  Security s;
  s.reparse_point = isReparsePoint(h);
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD rc = GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                   nullptr, &dacl, nullptr, &sd);
  if (rc != ERROR_SUCCESS) return Fail(systemError("rechten lezen van", p, rc));
  s.owner = sidText(owner);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (GetSecurityDescriptorControl(sd, &control, &revision)) s.dacl_protected = (control & SE_DACL_PROTECTED) != 0;
  s.has_dacl = dacl != nullptr;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    AccessEntry e;
    e.inherit_only = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
      // Both kinds share one layout: header, mask, SID.
      const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
      e.allow = header->AceType == ACCESS_ALLOWED_ACE_TYPE;
      e.mask = allowed->Mask;
      e.sid = sidText(const_cast<DWORD*>(&allowed->SidStart));
    } else {
      // Kinds that a file system seldom holds (object, callback): counted
      // as a right for someone unknown.
      e.allow = true;
      e.mask = kChangeRights;
      e.sid = "?";
    }
    s.entries.push_back(std::move(e));
  }
  LocalFree(sd);
  return s;
}

}  // namespace

Result<PathFacts> ReadPathFacts(const std::string& path, bool check_parents) {
  const fs::path p = fs::absolute(os::Path(path));
  PathFacts facts{.path = path, .security = std::nullopt, .link_above = {}};
  if (UniqueHandle h = openEntry(p, READ_CONTROL | FILE_READ_ATTRIBUTES)) {
    auto security = readSecurity(h.get(), p);
    if (!security) return Fail(security.error());
    facts.security = std::move(*security);
  } else if (const DWORD code = GetLastError(); code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
    return Fail(systemError("openen", p, code));
  }
  if (!check_parents) return facts;
  for (fs::path up = p.parent_path(); !up.empty(); up = up.parent_path()) {
    if (UniqueHandle h = openEntry(up, FILE_READ_ATTRIBUTES); h && isReparsePoint(h.get())) {
      facts.link_above = os::PathText(up);
      break;
    }
    if (up == up.root_path()) break;
  }
  return facts;
}

Result<void> CheckTrusted(const std::string& path, bool check_parents, const std::string& remedy) {
  auto facts = ReadPathFacts(path, check_parents);
  if (!facts) return Fail(facts.error());
  if (facts->security) {
    if (Verdict v = Judge(*facts->security, win::UserSidOf(GetCurrentProcess())); v != Verdict::kTrusted)
      return Fail(Error(VerdictText(v, path, remedy)));
  }
  if (!facts->link_above.empty()) return Fail(Error(VerdictText(Verdict::kReparsePoint, facts->link_above, remedy)));
  return {};
}

Result<void> CheckProgram(const std::string& program, const std::string& named_in, const std::string& remedy) {
  ProgramFacts facts;
  auto read = ReadPathFacts(program, true);
  if (!read) return Fail(read.error());
  facts.program = std::move(*read);
  read = ReadPathFacts(os::PathText(fs::absolute(os::Path(program)).parent_path()), false);
  if (!read) return Fail(read.error());
  facts.folder = std::move(*read);
  if (!named_in.empty()) {
    read = ReadPathFacts(named_in, true);
    if (!read) return Fail(read.error());
    facts.named_in = std::move(*read);
  }
  const Finding found = JudgeProgram(facts, win::UserSidOf(GetCurrentProcess()));
  if (found.verdict == Verdict::kTrusted) return {};
  return Fail(Error(VerdictText(found.verdict, found.path, remedy)));
}

Result<void> CheckLinkFree(const std::string& path, const std::string& remedy) {
  // The attributes of the last element of a path are its own, not those of
  // where a link leads: each element up to the root is asked in turn.
  const fs::path p = fs::absolute(os::Path(path));
  for (fs::path at = p; !at.empty(); at = at.parent_path()) {
    const DWORD attributes = GetFileAttributesW(at.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return Fail(Error(VerdictText(Verdict::kReparsePoint, os::PathText(at), remedy)));
    }
    if (at == at.root_path()) break;
  }
  return {};
}

Result<void> CheckProgramPath(const std::string& program, const std::string& remedy) {
  const fs::path p = fs::absolute(os::Path(program));
  const std::string self = win::UserSidOf(GetCurrentProcess());
  ProgramPlace place = ProgramPlace::kProgram;
  for (fs::path at = p; !at.empty(); at = at.parent_path()) {
    UniqueHandle h = openEntry(at, READ_CONTROL | FILE_READ_ATTRIBUTES);
    if (!h) return Fail(systemError("openen", at, GetLastError()));
    auto security = readSecurity(h.get(), at);
    if (!security) return Fail(security.error());
    if (Verdict v = JudgeProgramPath(*security, place, self); v != Verdict::kTrusted) {
      return Fail(Error(VerdictText(v, os::PathText(at), remedy)));
    }
    if (at == at.root_path()) break;
    place = place == ProgramPlace::kProgram ? ProgramPlace::kFolder : ProgramPlace::kAbove;
  }
  return {};
}

os::FileProtection ConfigProtectionAt(const std::string& dir) {
  if (win::RunningAsSystem()) return ConfigProtectionFor(Security{}, true);
  const fs::path p = os::Path(dir.empty() ? "." : dir);
  UniqueHandle h = openEntry(p, READ_CONTROL | FILE_READ_ATTRIBUTES);
  if (!h) return os::FileProtection::kOwnerOnly;
  auto security = readSecurity(h.get(), p);
  return security ? ConfigProtectionFor(*security) : os::FileProtection::kOwnerOnly;
}

namespace {

// The privileges an administrator's elevated token holds but has not
// switched on: to take over, read and remove what someone else owns and
// locked.
void enablePrivileges() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &raw)) return;
  UniqueHandle token(raw);
  for (const wchar_t* name : {SE_TAKE_OWNERSHIP_NAME, SE_RESTORE_NAME, SE_BACKUP_NAME}) {
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (LookupPrivilegeValueW(nullptr, name, &tp.Privileges[0].Luid)) {
      AdjustTokenPrivileges(token.get(), FALSE, &tp, 0, nullptr, nullptr);
    }
  }
}

// A security descriptor from its SDDL text, freed with LocalFree.
class Descriptor {
 public:
  explicit Descriptor(const std::wstring& sddl) {
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd_, nullptr)) {
      sd_ = nullptr;
    }
  }
  ~Descriptor() {
    if (sd_ != nullptr) LocalFree(sd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  [[nodiscard]] PSECURITY_DESCRIPTOR get() const { return sd_; }

 private:
  PSECURITY_DESCRIPTOR sd_ = nullptr;
};

// The rights of the folder and of what it holds: the system and the
// administrators full control, the users as UsersRights says; config.json
// for the system and the administrators alone unless every account shares
// the folder.
std::wstring usersRights(FolderMode mode) { return win::Widen(Sprintf("0x%x", UsersRights(mode))); }

std::wstring folderSddl(FolderMode mode) {
  return L"O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;" + usersRights(mode) + L";;;BU)";
}

std::wstring fileSddl(FolderMode mode, bool config) {
  if (config && mode != FolderMode::kShared) return L"O:BAG:SYD:PAI(A;;FA;;;SY)(A;;FA;;;BA)";
  return L"O:BAG:SYD:PAI(A;;FA;;;SY)(A;;FA;;;BA)(A;;" + usersRights(mode) + L";;;BU)";
}

// The three descriptors of a mode.
struct Rights {
  explicit Rights(FolderMode m) : mode(m), folder(folderSddl(m)), file(fileSddl(m, false)), config(fileSddl(m, true)) {}
  [[nodiscard]] bool valid() const {
    return folder.get() != nullptr && file.get() != nullptr && config.get() != nullptr;
  }
  const FolderMode mode;
  const Descriptor folder;
  const Descriptor file;
  const Descriptor config;
};

// Removes the link at p itself (never what it leads to).
Result<void> removeLink(HANDLE h, const fs::path& p) {
  FILE_DISPOSITION_INFO gone{TRUE};
  if (!SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone)) {
    return Fail(systemError("koppeling verwijderen", p, GetLastError()));
  }
  return {};
}

// Sets the entry's own owner and DACL; unlike SetSecurityInfo this hands
// nothing down to what a folder holds (which is done entry by entry here,
// without following links).
Result<void> applyTo(HANDLE h, const fs::path& p, const Descriptor& sd) {
  if (!SetKernelObjectSecurity(
          h, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, sd.get())) {
    return Fail(systemError("rechten zetten op", p, GetLastError()));
  }
  return {};
}

constexpr DWORD kSecureAccess = READ_CONTROL | WRITE_DAC | WRITE_OWNER | DELETE | FILE_READ_ATTRIBUTES;

// What a held folder is opened for: reading its rights and names, never
// deleting it (a listing shares no handle that may delete).
constexpr DWORD kHoldAccess = READ_CONTROL | FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY | SYNCHRONIZE;

// An entry held open so that nobody renames it while it is read or
// emptied (no FILE_SHARE_DELETE): a path through it then stays the path
// through this folder. Fails while someone else holds it with DELETE.
UniqueHandle openHeld(const fs::path& p, DWORD access) {
  return UniqueHandle(CreateFileW(p.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// The names in a folder, "." and ".." left out.
Result<std::vector<std::wstring>> namesIn(const fs::path& dir) {
  WIN32_FIND_DATAW found{};
  const fs::path pattern = dir / L"*";
  const win::Owned<HANDLE, &FindClose> search(FindFirstFileW(pattern.c_str(), &found));
  std::vector<std::wstring> names;
  if (!search) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES) return names;
    return Fail(systemError("lezen van", dir, code));
  }
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search.get(), &found));
  return names;
}

// Makes the folder with its rights in one step: there is no moment in
// which it has those that its parent hands down.
DWORD makeFolder(const fs::path& p, const Descriptor& sd) {
  SECURITY_ATTRIBUTES sa{sizeof sa, sd.get(), FALSE};
  return CreateDirectoryW(p.c_str(), &sa) ? ERROR_SUCCESS : GetLastError();
}

// A name beside p: "<name>.<what>-<date>-<time>", with "-<n>" after it for
// a second try in the same second.
fs::path besideName(const fs::path& p, const char* what, int attempt) {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  std::string suffix =
      Sprintf(".%s-%04d%02d%02d-%02d%02d%02d", what, t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
  if (attempt > 0) suffix += Sprintf("-%d", attempt);
  fs::path out = p;
  out += win::Widen(suffix);
  return out;
}

bool writeAll(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    DWORD written = 0;
    const DWORD chunk = data.size() > 0x40000000U ? 0x40000000U : static_cast<DWORD>(data.size());
    if (!WriteFile(h, data.data(), chunk, &written, nullptr)) return false;
    data.remove_prefix(written);
  }
  return true;
}

Result<std::string> readAll(HANDLE h, const fs::path& p) {
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(h, buf, sizeof buf, &got, nullptr)) return Fail(systemError("lezen van", p, GetLastError()));
    if (got == 0) return out;
    out.append(buf, got);
  }
}

// A new file at p with the rights of sd and this content, flushed.
bool writeNew(const fs::path& p, std::string_view content, const Descriptor& sd) {
  SECURITY_ATTRIBUTES sa{sizeof sa, sd.get(), FALSE};
  UniqueHandle out(CreateFileW(p.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out) return false;
  if (writeAll(out.get(), content) && FlushFileBuffers(out.get())) return true;
  out.reset();
  DeleteFileW(p.c_str());
  return false;
}

// Replaces the file by a new one with the same content and the rights of
// sd: a handle that someone opened before keeps writing to the old file,
// which is gone. false when the file cannot be replaced (held open without
// sharing its deletion); the caller then decides.
bool replaceFile(const fs::path& p, const Descriptor& sd) {
  auto content = os::ReadFile(p);
  if (!content) return false;
  fs::path fresh = p;
  fresh += L".qb-nieuw";
  DeleteFileW(fresh.c_str());
  if (!writeNew(fresh, *content, sd)) return false;
  if (!MoveFileExW(fresh.c_str(), p.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(fresh.c_str());
    return false;
  }
  return true;
}

// config.json and its leftovers (config.json.tmp) hold the token.
bool configFile(const std::wstring& name) {
  constexpr std::wstring_view kConfig = L"config.json";
  return name.size() >= kConfig.size() && _wcsnicmp(name.c_str(), kConfig.data(), kConfig.size()) == 0;
}

Error inUse(const fs::path& p) {
  return Errorf("%s is in gebruik door een ander programma; sluit dat en probeer opnieuw", os::PathText(p));
}

// Removes what is at p without following a link in it: a link goes, never
// what it leads to. Best effort: what its planter holds open stays.
void removeTree(const fs::path& p) {
  {
    // Held while it is emptied; the listing shares no handle that may
    // delete, so the deletion opens it again (what is then at p, a link
    // too, goes itself).
    UniqueHandle held = openHeld(p, kHoldAccess);
    if (!held) return;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(held.get(), &info)) return;
    const bool link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (!link && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      if (auto names = namesIn(p)) {
        for (const std::wstring& name : *names) removeTree(p / name);
      }
    }
  }
  if (UniqueHandle h = openEntry(p, DELETE | FILE_READ_ATTRIBUTES)) {
    FILE_DISPOSITION_INFO gone{TRUE};
    (void)SetFileInformationByHandle(h.get(), FileDispositionInfo, &gone, sizeof gone);
  }
}

// Copies what the folder from holds into the new folder to, each folder
// and file made anew with the rights of r; links and second names of a
// file elsewhere are left behind. Every folder read is taken over and held
// first, so that no one swaps it for a link meanwhile. A file that cannot
// be read (held open by its planter without sharing) stays behind, but
// config.json, which the service trusts, must come along.
Result<void> copyInto(const fs::path& from, const fs::path& to, const Rights& r, bool top) {
  UniqueHandle held = openHeld(from, kHoldAccess | WRITE_DAC | WRITE_OWNER);
  if (!held) return Fail(inUse(from));
  if (auto set = applyTo(held.get(), from, r.folder); !set) return set;
  auto names = namesIn(from);
  if (!names) return Fail(names.error());
  for (const std::wstring& name : *names) {
    const fs::path src = from / name;
    const fs::path dst = to / name;
    const bool config = top && configFile(name);
    UniqueHandle h = openHeld(src, GENERIC_READ | FILE_READ_ATTRIBUTES);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!h || !GetFileInformationByHandle(h.get(), &info)) {
      if (config) return Fail(inUse(src));
      continue;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      h.reset();
      if (DWORD made = makeFolder(dst, r.folder); made != ERROR_SUCCESS) {
        return Fail(systemError("map maken", dst, made));
      }
      if (auto inner = copyInto(src, dst, r, false); !inner) return inner;
      continue;
    }
    if (info.nNumberOfLinks > 1) continue;
    auto content = readAll(h.get(), src);
    if (!content) {
      if (config) return Fail(content.error());
      continue;
    }
    if (!writeNew(dst, *content, config ? r.config : r.file))
      return Fail(systemError("schrijven", dst, GetLastError()));
  }
  return {};
}

// Moves the folder (or the link) at p aside to a free name beside it,
// taken over first: its maker may have locked the administrators out.
Result<fs::path> moveAside(const fs::path& p, const Rights& r) {
  if (UniqueHandle h = openEntry(p, kSecureAccess)) {
    if (!isReparsePoint(h.get())) (void)applyTo(h.get(), p, r.folder);
  }
  for (int attempt = 0;; ++attempt) {
    const fs::path aside = besideName(p, "oud", attempt);
    if (MoveFileExW(p.c_str(), aside.c_str(), 0)) return aside;
    const DWORD code = GetLastError();
    if (attempt >= 9 || (code != ERROR_ALREADY_EXISTS && code != ERROR_FILE_EXISTS)) {
      if (code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED) return Fail(inUse(p));
      return Fail(systemError("opzij zetten van", p, code));
    }
  }
}

// What the installer puts into the install folder.
constexpr std::wstring_view kProgramFiles[] = {L"quillbark.exe", L"quillbark-agent.exe", L"uninstall.exe",
                                               L"LICENSE.txt", L"NOTICE.txt"};

// Removes the entry at p itself, a link too, and nothing it leads to.
void removeEntry(const fs::path& p) {
  if (UniqueHandle h = openEntry(p, DELETE | FILE_READ_ATTRIBUTES)) {
    FILE_DISPOSITION_INFO gone{TRUE};
    (void)SetFileInformationByHandle(h.get(), FileDispositionInfo, &gone, sizeof gone);
  }
}

// From an install folder moved aside, what the installer put there: the
// rest (someone's own files, in a folder that /D= named) stays, and so does
// the folder then.
void removeProgramFiles(const fs::path& aside) {
  UniqueHandle held = openHeld(aside, kHoldAccess);
  if (!held) return;
  for (std::wstring_view name : kProgramFiles) removeEntry(aside / name);
  const fs::path licenses = aside / L"licenses";
  if (UniqueHandle in = openHeld(licenses, kHoldAccess); in && !isReparsePoint(in.get())) {
    if (auto names = namesIn(licenses)) {
      for (const std::wstring& name : *names) {
        if (name.ends_with(L".txt")) removeEntry(licenses / name);
      }
    }
  }
  removeEntry(licenses);  // when empty (or a link)
  held.reset();
  removeEntry(aside);
}

// Replaces the folder at p by a new one with the same contents: made
// beside it, filled, and moved into its place once the old one is aside.
// The install folder is made anew empty: what someone put into it (a DLL
// that the programs would load) is not carried over, and the installer
// writes the programs afresh.
Result<void> replaceFolder(const fs::path& p, const Rights& r, bool top) {
  fs::path fresh;
  for (int attempt = 0;; ++attempt) {
    fresh = besideName(p, "nieuw", attempt);
    const DWORD made = makeFolder(fresh, r.folder);
    if (made == ERROR_SUCCESS) break;
    if (attempt >= 9 || made != ERROR_ALREADY_EXISTS) return Fail(systemError("map maken", fresh, made));
  }
  const bool programs = r.mode == FolderMode::kPrograms;
  if (auto copied = programs ? Result<void>{} : copyInto(p, fresh, r, top); !copied) {
    removeTree(fresh);
    return copied;
  }
  std::vector<fs::path> asides;
  // Anyone may make a folder of this name in ProgramData the moment the
  // old one is aside: such a newcomer goes aside too.
  for (int round = 0;; ++round) {
    auto aside = moveAside(p, r);
    if (!aside) {
      removeTree(fresh);
      return Fail(aside.error());
    }
    asides.push_back(*aside);
    if (MoveFileExW(fresh.c_str(), p.c_str(), 0)) break;
    const DWORD code = GetLastError();
    if (round >= 2 || (code != ERROR_ALREADY_EXISTS && code != ERROR_FILE_EXISTS)) {
      // The old folder back in its place, as it was found.
      (void)MoveFileExW(asides.front().c_str(), p.c_str(), 0);
      removeTree(fresh);
      return Fail(systemError("in gebruik nemen van", p, code));
    }
  }
  for (const fs::path& aside : asides) {
    // Inside a kept install folder a folder is the installer's own.
    if (programs && top) {
      removeProgramFiles(aside);
    } else {
      removeTree(aside);
    }
  }
  return {};
}

Result<void> secureFolder(const fs::path& p, const Rights& r, bool top);

// The contents of a folder that is kept, top down: the folder's rights are
// set before its contents are listed, so nobody else can swap an entry for
// a link while the rest is done.
Result<void> secureContents(const fs::path& dir, const Rights& r, bool top) {
  auto names = namesIn(dir);
  if (!names) return Fail(names.error());
  for (const std::wstring& name : *names) {
    const fs::path p = dir / name;
    UniqueHandle h = openEntry(p, kSecureAccess);
    if (!h) return Fail(systemError("openen", p, GetLastError()));
    if (isReparsePoint(h.get())) {
      if (auto removed = removeLink(h.get(), p); !removed) return removed;
      continue;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h.get(), &info)) return Fail(systemError("openen", p, GetLastError()));
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      h.reset();
      if (auto inner = secureFolder(p, r, false); !inner) return inner;
      continue;
    }
    // A second name of a file elsewhere: its rights are that file's, so
    // only this name goes.
    if (info.nNumberOfLinks > 1) {
      if (auto removed = removeLink(h.get(), p); !removed) return removed;
      continue;
    }
    h.reset();
    const bool config = top && configFile(name);
    const Descriptor& sd = config ? r.config : r.file;
    if (replaceFile(p, sd)) continue;
    // The logs may be held open by a program that reads them; config.json,
    // which the service trusts, must be a file nobody else holds.
    if (config) return Fail(inUse(p));
    UniqueHandle again = openEntry(p, kSecureAccess);
    if (!again) return Fail(systemError("openen", p, GetLastError()));
    if (auto set = applyTo(again.get(), p, sd); !set) return set;
  }
  return {};
}

// A folder of the tree (top: the one named), made, kept or replaced as
// TakeoverFor says.
Result<void> secureFolder(const fs::path& p, const Rights& r, bool top) {
  UniqueHandle h = openEntry(p, kSecureAccess);
  if (!h) {
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) return Fail(systemError("openen", p, code));
    if (top) {
      if (auto made = os::CreateDirs(p.parent_path()); !made) return made;
    }
    if (DWORD made = makeFolder(p, r.folder); made != ERROR_SUCCESS) return Fail(systemError("map maken", p, made));
    return {};
  }
  auto security = readSecurity(h.get(), p);
  if (!security) return Fail(security.error());
  switch (TakeoverFor(*security, r.mode)) {
    case Takeover::kRemoveLink: {
      if (auto removed = removeLink(h.get(), p); !removed) return removed;
      h.reset();
      if (DWORD made = makeFolder(p, r.folder); made != ERROR_SUCCESS) return Fail(systemError("map maken", p, made));
      return {};
    }
    case Takeover::kKeep: {
      if (auto set = applyTo(h.get(), p, r.folder); !set) return set;
      h.reset();  // a listing may not share a handle that may delete
      return secureContents(p, r, top);
    }
    case Takeover::kReplace:
      break;
  }
  h.reset();
  return replaceFolder(p, r, top);
}

}  // namespace

Result<void> SecureDataFolder(const std::string& dir, FolderMode mode) {
  enablePrivileges();
  const fs::path p = fs::absolute(os::Path(dir));
  const Rights rights(mode);
  if (!rights.valid()) return Fail(systemError("rechten maken voor", p, GetLastError()));
  return secureFolder(p, rights, true);
}

}  // namespace qb::trust
