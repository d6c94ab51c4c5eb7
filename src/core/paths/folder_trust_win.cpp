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

os::FileProtection ConfigProtectionAt(const std::string& dir) {
  const fs::path p = os::Path(dir.empty() ? "." : dir);
  UniqueHandle h = openEntry(p, READ_CONTROL | FILE_READ_ATTRIBUTES);
  if (!h) return os::FileProtection::kOwnerOnly;
  auto security = readSecurity(h.get(), p);
  return security ? ConfigProtectionFor(*security) : os::FileProtection::kOwnerOnly;
}

namespace {

// The privileges an administrator's elevated token holds but has not
// switched on: to take over what someone else owns and locked.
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
  [[nodiscard]] PACL dacl() const {
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    if (sd_ == nullptr || !GetSecurityDescriptorDacl(sd_, &present, &acl, &defaulted)) return nullptr;
    return acl;
  }
  [[nodiscard]] PSID owner() const {
    PSID sid = nullptr;
    BOOL defaulted = FALSE;
    if (sd_ == nullptr || !GetSecurityDescriptorOwner(sd_, &sid, &defaulted)) return nullptr;
    return sid;
  }

 private:
  PSECURITY_DESCRIPTOR sd_ = nullptr;
};

// The rights of the folder and of what it holds: the system and the
// administrators full control, the users modify (shared) or read and
// execute (service); config.json in the service's folder for the system
// and the administrators alone.
std::wstring usersRights(FolderMode mode) { return mode == FolderMode::kShared ? L"0x1301bf" : L"0x1200a9"; }

std::wstring folderSddl(FolderMode mode) {
  return L"O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;" + usersRights(mode) + L";;;BU)";
}

std::wstring fileSddl(FolderMode mode, bool config) {
  if (config && mode == FolderMode::kService) return L"O:BAG:SYD:PAI(A;;FA;;;SY)(A;;FA;;;BA)";
  return L"O:BAG:SYD:PAI(A;;FA;;;SY)(A;;FA;;;BA)(A;;" + usersRights(mode) + L";;;BU)";
}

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
  SECURITY_ATTRIBUTES sa{sizeof sa, sd.get(), FALSE};
  {
    UniqueHandle out(CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) return false;
    std::string_view data = *content;
    while (!data.empty()) {
      DWORD written = 0;
      const DWORD chunk = data.size() > 0x40000000U ? 0x40000000U : static_cast<DWORD>(data.size());
      if (!WriteFile(out.get(), data.data(), chunk, &written, nullptr)) break;
      data.remove_prefix(written);
    }
    if (!data.empty() || !FlushFileBuffers(out.get())) {
      out.reset();
      DeleteFileW(fresh.c_str());
      return false;
    }
  }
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

// The folder's contents, top down: the folder's rights are set before its
// contents are listed, so nobody else can swap an entry for a link while
// the rest is done.
Result<void> secureContents(const fs::path& dir, FolderMode mode, const Descriptor& folder_sd,
                            const Descriptor& file_sd, const Descriptor& config_sd, bool top) {
  WIN32_FIND_DATAW found{};
  const fs::path pattern = dir / L"*";
  const win::Owned<HANDLE, &FindClose> search(FindFirstFileW(pattern.c_str(), &found));
  if (!search) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES) return {};
    return Fail(systemError("lezen van", dir, code));
  }
  std::vector<std::wstring> names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search.get(), &found));
  for (const std::wstring& name : names) {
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
      if (auto set = applyTo(h.get(), p, folder_sd); !set) return set;
      h.reset();
      if (auto inner = secureContents(p, mode, folder_sd, file_sd, config_sd, false); !inner) return inner;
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
    const Descriptor& sd = config ? config_sd : file_sd;
    if (replaceFile(p, sd)) continue;
    // The logs may be held open by a program that reads them; config.json,
    // which the service trusts, must be a file nobody else holds.
    if (config)
      return Fail(Errorf("%s is in gebruik door een ander programma; sluit dat en probeer opnieuw", os::PathText(p)));
    UniqueHandle again = openEntry(p, kSecureAccess);
    if (!again) return Fail(systemError("openen", p, GetLastError()));
    if (auto set = applyTo(again.get(), p, sd); !set) return set;
  }
  return {};
}

}  // namespace

Result<void> SecureDataFolder(const std::string& dir, FolderMode mode) {
  enablePrivileges();
  const fs::path p = fs::absolute(os::Path(dir));
  const Descriptor folder_sd(folderSddl(mode));
  const Descriptor file_sd(fileSddl(mode, false));
  const Descriptor config_sd(fileSddl(mode, true));
  if (folder_sd.get() == nullptr || file_sd.get() == nullptr || config_sd.get() == nullptr) {
    return Fail(systemError("rechten maken voor", p, GetLastError()));
  }
  UniqueHandle h = openEntry(p, kSecureAccess);
  if (h && isReparsePoint(h.get())) {
    if (auto removed = removeLink(h.get(), p); !removed) return removed;
    h.reset();
  }
  if (!h) {
    if (auto made = os::CreateDirs(p.parent_path()); !made) return made;
    // Made with its rights in one step: there is no moment in which it
    // has those of ProgramData.
    SECURITY_ATTRIBUTES sa{sizeof sa, folder_sd.get(), FALSE};
    if (!CreateDirectoryW(p.c_str(), &sa) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return Fail(systemError("map maken", p, GetLastError()));
    }
    h = openEntry(p, kSecureAccess);
    if (!h) return Fail(systemError("openen", p, GetLastError()));
    if (isReparsePoint(h.get())) return Fail(Error(VerdictText(Verdict::kReparsePoint, dir, "probeer het opnieuw")));
  }
  if (auto set = applyTo(h.get(), p, folder_sd); !set) return set;
  h.reset();  // a listing may not share a handle that may delete
  return secureContents(p, mode, folder_sd, file_sd, config_sd, true);
}

}  // namespace qb::trust
