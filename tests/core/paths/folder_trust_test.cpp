// The verdicts over a file's owner and rights: pure functions, so the
// Windows rules are tested as tables on both platforms (Wine stores too
// little of a file's security to show them).
#include "core/paths/folder_trust.h"

#include <gtest/gtest.h>

namespace qb::trust {
namespace {

// An ordinary account's SID. Judged against kSystemSid it is a stranger; passed as the judging
// account itself, its ownership and rights become acceptable.
constexpr const char* kUser = "S-1-5-21-1-2-3-1001";
constexpr std::uint32_t kFull = 0x1F01FF;    // FILE_ALL_ACCESS
// Of kFull this leaves out 0xC0040: changing the rights (0x40000), taking ownership (0x80000) and
// deleting what a folder holds (0x40). The tables below depend on that difference, so a folder
// with kModify for the users is not the same case as one with kFull.
constexpr std::uint32_t kModify = 0x1301BF;  // read, write, execute, delete
// Shares no bit with the writing rights: kModify has 0x10116 more. Every bit of kRead is also in
// kModify, which is what lets the takeover test treat "read" as "less than modify".
constexpr std::uint32_t kRead = 0x1200A9;    // read and execute

// Builds an allowing entry; the second value, true, is what makes it one. The deny entries below
// are therefore written out in full, with false in that place.
AccessEntry Allow(std::string sid, std::uint32_t mask, bool inherit_only = false) {
  return AccessEntry{std::move(sid), true, inherit_only, mask};
}

// Every row of the table is judged for SYSTEM. The rows mostly start from a folder that passes and
// spoil one property, so a failing row points at the rule that broke. Administrators and
// TrustedInstaller must pass as owners beside the judging account.
TEST(FolderTrustTest, WindowsVerdicts) {
  const std::vector<AccessEntry> installer = {Allow(kSystemSid, kFull), Allow(kAdministratorsSid, kFull),
                                              Allow(kUsersSid, kRead)};
  // A Security lists, in order: reparse point, owner, whether there is a DACL, whether that DACL
  // is protected from inheritance, and the entries. The dangerous rights are given one bit at a
  // time, since any one of them must be enough to refuse. The generic bits lie outside kFull
  // (0x40000000 & 0x1F01FF is 0), so a test against the file rights alone would let them through.
  const struct {
    const char* what;
    Security s;
    Verdict want;
  } cases[] = {
      {"the installer's service folder", {false, kAdministratorsSid, true, true, installer}, Verdict::kTrusted},
      {"owned by SYSTEM", {false, kSystemSid, true, true, installer}, Verdict::kTrusted},
      {"owned by TrustedInstaller", {false, kTrustedInstallerSid, true, false, installer}, Verdict::kTrusted},
      {"a junction", {true, kAdministratorsSid, true, true, installer}, Verdict::kReparsePoint},
      {"made first by a standard user", {false, kUser, true, false, installer}, Verdict::kForeignOwner},
      {"a NULL DACL", {false, kAdministratorsSid, false, false, {}}, Verdict::kForeignWriter},
      {"users may modify",
       {false, kAdministratorsSid, true, true, {Allow(kUsersSid, kModify)}},
       Verdict::kForeignWriter},
      {"a user may append", {false, kSystemSid, true, true, {Allow(kUser, 0x4)}}, Verdict::kForeignWriter},
      {"a user may change the rights",
       {false, kSystemSid, true, true, {Allow(kUser, 0x40000)}},
       Verdict::kForeignWriter},
      {"a user may take it over", {false, kSystemSid, true, true, {Allow(kUser, 0x80000)}}, Verdict::kForeignWriter},
      {"a user may delete it", {false, kSystemSid, true, true, {Allow(kUser, 0x10000)}}, Verdict::kForeignWriter},
      {"generic write", {false, kSystemSid, true, true, {Allow(kUser, 0x40000000)}}, Verdict::kForeignWriter},
      {"generic all", {false, kSystemSid, true, true, {Allow(kUser, 0x10000000)}}, Verdict::kForeignWriter},
      // ProgramData's own "CREATOR OWNER" entry applies to what is made inside only.
      {"inherit-only", {false, kSystemSid, true, false, {Allow("S-1-3-0", kFull, true)}}, Verdict::kTrusted},
      {"a deny entry", {false, kSystemSid, true, true, {{kUser, false, false, kFull}}}, Verdict::kTrusted},
      {"a user may read", {false, kSystemSid, true, true, {Allow(kUser, kRead)}}, Verdict::kTrusted},
  };
  // The service's own account (the system's, or another that it was given)
  // may own and change its files: not another one.
  const Security own{false, kUser, true, false, {Allow(kUser, kFull), Allow("S-1-1-0", kRead)}};
  // The judging account's own kFull entry is no foreign writer, and read access for everyone
  // (S-1-1-0) does no harm.
  EXPECT_EQ(Judge(own, kUser), Verdict::kTrusted);
  // Seen by SYSTEM, both the owner and the kFull entry are foreign. The expected answer is the
  // owner, so the owner has to be judged before the entries.
  EXPECT_EQ(Judge(own, kSystemSid), Verdict::kForeignOwner);
  EXPECT_EQ(Judge(own, ""), Verdict::kForeignOwner);
  const Security world{false, kUser, true, false, {Allow(kUser, kFull), Allow("S-1-1-0", 0x1301FF)}};
  // The exemption covers the account's own entry only: the owner still matches, but 0x1301FF for
  // everyone holds writing rights and decides the verdict.
  EXPECT_EQ(Judge(world, kUser), Verdict::kForeignWriter);
  for (const auto& c : cases) {
    // The expectation below does not stop the loop, so several rows can fail in one run; the trace
    // tells which.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Judge(c.s, kSystemSid), c.want);
  }
}

// The check of a program that this process is to start (SumatraPDF), for
// the system's service and for a user's own program alike.
TEST(FolderTrustTest, ProgramVerdicts) {
  // Differs from kUser in the last number alone, 1002 against 1001. Two accounts of one machine
  // share the rest, so only a comparison of the whole SID keeps them apart.
  constexpr const char* kOther = "S-1-5-21-1-2-3-1002";
  const Security machine{false,
                         kAdministratorsSid,
                         true,
                         true,
                         {Allow(kSystemSid, kFull), Allow(kAdministratorsSid, kFull), Allow(kUsersSid, kRead)}};
  // Without the service every user may change config.json.
  const Security shared{false,
                        kAdministratorsSid,
                        true,
                        true,
                        {Allow(kSystemSid, kFull), Allow(kAdministratorsSid, kFull), Allow(kUsersSid, kModify)}};
  // The entries of the machine folder under another owner: a trusted program need not belong to
  // the administrators.
  const Security installed{false, kTrustedInstallerSid, true, true, machine.entries};
  // A portable copy's config.json, and a program in the user's own folder.
  const Security mine{false, kUser, true, true, {Allow(kUser, kFull), Allow(kSystemSid, kFull)}};
  const Security theirs{false, kOther, true, true, {Allow(kOther, kFull), Allow(kSystemSid, kFull)}};
  // 0x6 is 0x2 and 0x4 together. It holds no right to change the program file that is already
  // there, yet the folder must be refused: a file placed beside a program can affect what it
  // loads.
  const Security addable{false, kAdministratorsSid, true, false, {Allow(kUsersSid, 0x6)}};  // add files, folders
  // Owner and entries are those of the trusted folder, so only the link flag can cause the
  // refusal.
  const Security link{true, kAdministratorsSid, true, true, machine.entries};

  // Passing std::nullopt for the security stands for a path that does not exist. The third
  // argument names a link found higher up in the path.
  const auto at = [](const char* path, std::optional<Security> s, std::string link_above = "") {
    return PathFacts{path, std::move(s), std::move(link_above)};
  };
  // The three paths differ, so the path in a finding shows which of them was blamed.
  constexpr const char* kConfig = R"(C:\ProgramData\Quillbark\config.json)";
  constexpr const char* kProgram = R"(D:\Tools\SumatraPDF\SumatraPDF.exe)";
  constexpr const char* kFolder = R"(D:\Tools\SumatraPDF)";
  // For "the same, for the system" config, program and folder are all foreign, and config.json is
  // the one expected: whoever can change the file that names the program chooses what is started,
  // so it is judged first. The shared config is refused for a user too, because other users can
  // write to it as well.
  const struct {
    const char* what;
    const char* self;
    // An empty optional skips the config check, as for a program found in a standard place. That
    // is not the same as facts without a security, which mean that config.json named the program
    // but is gone: that gives kMissing.
    std::optional<PathFacts> config;  // none: no file named the program
    Security program;
    Security folder;
    Verdict want;
    // The path to blame. For a link higher up this is the link, C:\ProgramData in the table, and
    // not the file below it.
    const char* where;
  } cases[] = {
      {"the service's config", kSystemSid, at(kConfig, machine), installed, machine, Verdict::kTrusted, ""},
      {"the shared config, for the system", kSystemSid, at(kConfig, shared), installed, machine,
       Verdict::kForeignWriter, kConfig},
      {"the shared config, for a user", kUser, at(kConfig, shared), installed, machine, Verdict::kForeignWriter,
       kConfig},
      {"a portable copy of this user", kUser, at(kConfig, mine), mine, mine, Verdict::kTrusted, ""},
      {"the same, for the system", kSystemSid, at(kConfig, mine), mine, mine, Verdict::kForeignOwner, kConfig},
      {"another user's config", kUser, at(kConfig, theirs), installed, machine, Verdict::kForeignOwner, kConfig},
      {"another user's program", kUser, at(kConfig, mine), theirs, machine, Verdict::kForeignOwner, kProgram},
      {"users may change the program", kSystemSid, at(kConfig, machine), shared, machine, Verdict::kForeignWriter,
       kProgram},
      {"users may add to its folder", kSystemSid, at(kConfig, machine), installed, addable, Verdict::kForeignWriter,
       kFolder},
      {"the program is a link", kSystemSid, at(kConfig, machine), link, machine, Verdict::kReparsePoint, kProgram},
      {"a link above config.json", kSystemSid, at(kConfig, machine, R"(C:\ProgramData)"), installed, machine,
       Verdict::kReparsePoint, R"(C:\ProgramData)"},
      {"config.json is gone", kUser, at(kConfig, std::nullopt), mine, mine, Verdict::kMissing, kConfig},
      {"a standard place, for the system", kSystemSid, std::nullopt, installed, machine, Verdict::kTrusted, ""},
      {"a user's program in a standard place", kSystemSid, std::nullopt, mine, machine, Verdict::kForeignOwner,
       kProgram},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The facts go in as program, its folder, config. The order matters: all three have the same
    // type, so the compiler would not notice a swap.
    const Finding found = JudgeProgram({at(kProgram, c.program), at(kFolder, c.folder), c.config}, c.self);
    EXPECT_EQ(found.verdict, c.want);
    EXPECT_EQ(found.path, c.where);
  }
  // The table holds each program as a plain Security and cannot express a missing one, so that
  // case stands apart.
  const ProgramFacts gone{at(kProgram, std::nullopt), at(kFolder, machine), at(kConfig, machine)};
  EXPECT_EQ(JudgeProgram(gone, kSystemSid).verdict, Verdict::kMissing);
  // Every security here passes; only the link at D:\Tools is wrong, and it must be reported in
  // place of the program's path.
  const ProgramFacts linked{at(kProgram, installed, R"(D:\Tools)"), at(kFolder, machine), at(kConfig, machine)};
  EXPECT_EQ(JudgeProgram(linked, kSystemSid).path, R"(D:\Tools)");
}

// Each row is link, owner uid, mode, judged for an agent running as uid 4242; root and that uid
// may own the file. Write permission for the group (0775 & 022 is 020) counts as much as that for
// others (0757 & 022 is 002). The link row has mode 0777 as well, yet expects kReparsePoint, so
// the link is judged before the mode.
TEST(FolderTrustTest, PosixVerdicts) {
  const struct {
    PosixFacts f;
    Verdict want;
  } cases[] = {
      {{false, 0, 0700}, Verdict::kTrusted},         {{false, 4242, 0700}, Verdict::kTrusted},  // the agent's own
      {{false, 0, 0755}, Verdict::kTrusted},         {{true, 0, 0777}, Verdict::kReparsePoint},
      {{false, 1000, 0700}, Verdict::kForeignOwner}, {{false, 0, 0775}, Verdict::kForeignWriter},
      {{false, 0, 0757}, Verdict::kForeignWriter},
  };
  for (const auto& c : cases) {
    // Printed in decimal: mode 0775 shows up in a failure as 509.
    SCOPED_TRACE(c.f.mode);
    EXPECT_EQ(JudgePosix(c.f, 4242), c.want);
  }
}

// How strict the check is depends on the place in the path. The program and its own folder may not
// be written to by others at all; a folder higher up may let them add things, as long as they
// cannot delete, replace or take over what leads to the program.
TEST(FolderTrustTest, TheProgramPathOfTheService) {
  const std::vector<AccessEntry> installer = {Allow(kSystemSid, kFull), Allow(kAdministratorsSid, kFull),
                                              Allow(kUsersSid, kRead)};
  // C:\ itself: every account may make a folder in it, and what it makes
  // is handed modify rights.
  const std::vector<AccessEntry> drive_root = {Allow(kAdministratorsSid, kFull), Allow(kSystemSid, kFull),
                                               Allow(kUsersSid, kRead), Allow("S-1-5-11", kAppendData),
                                               Allow("S-1-5-11", kModify, true)};
  // The drive_root entries appear twice with opposite results. Above the install folder,
  // kAppendData only makes new folders next to it, and the kModify entry is inherit-only and so
  // does not apply to the drive root itself. On the program's own folder the same kAppendData is
  // already too much.
  const struct {
    const char* what;
    Security s;
    ProgramPlace place;
    Verdict want;
  } cases[] = {
      {"the installed program",
       {false, kAdministratorsSid, true, false, installer},
       ProgramPlace::kProgram,
       Verdict::kTrusted},
      {"the install folder",
       {false, kAdministratorsSid, true, true, installer},
       ProgramPlace::kFolder,
       Verdict::kTrusted},
      {"C:\\", {false, kSystemSid, true, true, drive_root}, ProgramPlace::kAbove, Verdict::kTrusted},
      {"a folder the users may add files to, as the program's",
       {false, kAdministratorsSid, true, true, drive_root},
       ProgramPlace::kFolder,
       Verdict::kForeignWriter},
      {"a program a user may change",
       {false, kAdministratorsSid, true, false, {Allow(kUsersSid, kModify)}},
       ProgramPlace::kProgram,
       Verdict::kForeignWriter},
      {"a user's Downloads above", {false, kUser, true, true, installer}, ProgramPlace::kAbove, Verdict::kForeignOwner},
      {"a folder above that users may delete",
       {false, kAdministratorsSid, true, true, {Allow(kUsersSid, kDelete)}},
       ProgramPlace::kAbove,
       Verdict::kForeignWriter},
      {"a folder above whose contents users may delete",
       {false, kAdministratorsSid, true, true, {Allow(kUsersSid, kDeleteChild)}},
       ProgramPlace::kAbove,
       Verdict::kForeignWriter},
      {"a folder above whose rights a user may change",
       {false, kSystemSid, true, true, {Allow(kUser, kWriteDac)}},
       ProgramPlace::kAbove,
       Verdict::kForeignWriter},
      {"a junction above", {true, kSystemSid, true, true, installer}, ProgramPlace::kAbove, Verdict::kReparsePoint},
      {"a NULL DACL above", {false, kSystemSid, false, false, {}}, ProgramPlace::kAbove, Verdict::kForeignWriter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(JudgeProgramPath(c.s, c.place, kAdministratorsSid), c.want);
  }

  // In a folder with this bit only root, the folder's owner or an entry's owner can rename or
  // delete that entry. Anyone with write permission can still add files, so 01777 passes above the
  // program's folder but not as that folder.
  constexpr std::uint32_t kSticky = 01000;
  // A link above the program is judged by its owner and not by its mode: root's passes with 0777,
  // that of uid 1000 is refused as a link and not as a foreign owner. At the program itself even
  // root's link is refused.
  const struct {
    PosixFacts f;
    ProgramPlace place;
    Verdict want;
  } posix[] = {
      {{false, 0, 0755}, ProgramPlace::kProgram, Verdict::kTrusted},
      {{false, 0, 0775}, ProgramPlace::kProgram, Verdict::kForeignWriter},
      {{false, 0, 0777 | kSticky}, ProgramPlace::kFolder, Verdict::kForeignWriter},
      {{false, 0, 0777 | kSticky}, ProgramPlace::kAbove, Verdict::kTrusted},  // /tmp
      {{false, 0, 0777}, ProgramPlace::kAbove, Verdict::kForeignWriter},
      {{false, 1000, 0755}, ProgramPlace::kAbove, Verdict::kForeignOwner},
      {{true, 0, 0777}, ProgramPlace::kAbove, Verdict::kTrusted},  // /bin -> usr/bin
      {{true, 1000, 0777}, ProgramPlace::kAbove, Verdict::kReparsePoint},
      {{true, 0, 0777}, ProgramPlace::kProgram, Verdict::kReparsePoint},
  };
  for (const auto& c : posix) {
    // Mode 01777 occurs at two places, so the trace needs the place as well as the mode.
    SCOPED_TRACE(testing::Message() << std::oct << c.f.mode << " " << static_cast<int>(c.place));
    EXPECT_EQ(JudgeProgramPathPosix(c.f, c.place, 4242), c.want);
  }
}

// Taking over an existing folder asks more than Judge does: the rights must never exceed what the
// chosen mode hands out. Judge accepts a TrustedInstaller owner, an unprotected DACL, a read entry
// for a single account and an inherit-only entry; here each of these leads to kReplace.
TEST(FolderTrustTest, TakeoverKeepsOnlyAFolderNobodyElseHeldMoreOf) {
  // The folder as it should be, with the users' rights and the owner left open. The variants below
  // each change one thing in a copy of it.
  const auto mine = [](std::uint32_t users, std::string owner = kAdministratorsSid) {
    return Security{false,
                    std::move(owner),
                    true,
                    true,
                    {Allow(kSystemSid, kFull), Allow(kAdministratorsSid, kFull), Allow(kUsersSid, users)}};
  };
  Security unprotected = mine(kRead);
  unprotected.dacl_protected = false;
  Security planted_entry = mine(kRead);
  planted_entry.entries.push_back(Allow(kUser, kRead));
  Security hands_down_more = mine(kRead);
  hands_down_more.entries.push_back(Allow("S-1-3-0", kFull, true));  // CREATOR OWNER
  Security junction = mine(kRead);
  junction.reparse_point = true;
  Security denies = mine(kRead);
  denies.entries.push_back({kUser, false, false, kFull});
  // The comparison goes one way. kRead has no bit outside kModify, so going from service to shared
  // keeps the folder; kModify has 0x10116 beyond kRead, so the way back replaces it. A deny entry
  // gives nobody more and is kept, and a junction is to be removed instead of getting new rights.
  const struct {
    const char* what;
    Security s;
    FolderMode mode;
    Takeover want;
  } cases[] = {
      {"the installer's service folder", mine(kRead), FolderMode::kService, Takeover::kKeep},
      {"the installer's shared folder", mine(kModify), FolderMode::kShared, Takeover::kKeep},
      {"service to shared: the users held less", mine(kRead), FolderMode::kShared, Takeover::kKeep},
      {"shared to service: the users held more", mine(kModify), FolderMode::kService, Takeover::kReplace},
      {"the install folder", mine(kRead), FolderMode::kPrograms, Takeover::kKeep},
      {"owned by the system", mine(kRead, kSystemSid), FolderMode::kService, Takeover::kKeep},
      {"made first by a standard user", mine(kRead, kUser), FolderMode::kService, Takeover::kReplace},
      {"owned by TrustedInstaller", mine(kRead, kTrustedInstallerSid), FolderMode::kPrograms, Takeover::kReplace},
      {"ProgramData's rights handed down", unprotected, FolderMode::kService, Takeover::kReplace},
      {"an entry for another account", planted_entry, FolderMode::kShared, Takeover::kReplace},
      {"more handed down to what it holds", hands_down_more, FolderMode::kShared, Takeover::kReplace},
      {"a NULL DACL", {false, kAdministratorsSid, false, true, {}}, FolderMode::kShared, Takeover::kReplace},
      {"a deny entry", denies, FolderMode::kService, Takeover::kKeep},
      {"a junction", junction, FolderMode::kService, Takeover::kRemoveLink},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TakeoverFor(c.s, c.mode), c.want);
  }
}

// The protection of config.json is derived from the folder's owner, its entries and whether its
// DACL is protected. Only the two shapes the installer makes get their own answer; the other
// folders here fall back to kOwnerOnly.
TEST(FolderTrustTest, ConfigFollowsTheInstallersFolder) {
  const Security shared{false,
                        kAdministratorsSid,
                        true,
                        true,
                        {Allow(kSystemSid, kFull), Allow(kAdministratorsSid, kFull), Allow(kUsersSid, kModify)}};
  const Security service{false,
                         kAdministratorsSid,
                         true,
                         true,
                         {Allow(kSystemSid, kFull), Allow(kAdministratorsSid, kFull), Allow(kUsersSid, kRead)}};
  const Security portable{false, kUser, true, false, {Allow(kUser, kFull), Allow(kUsersSid, kRead)}};
  // Owner and protection match the shared folder, but the users hold kFull where that one gives
  // kModify.
  const Security foreign_rights{false, kAdministratorsSid, true, true, {Allow(kUsersSid, kFull)}};
  // The users hold kModify as in the shared folder, but without a protected DACL that is not taken
  // for the installer's choice.
  const Security unprotected{false, kAdministratorsSid, true, false, {Allow(kUsersSid, kModify)}};
  EXPECT_EQ(ConfigProtectionFor(shared), os::FileProtection::kInherit);
  EXPECT_EQ(ConfigProtectionFor(service), os::FileProtection::kMachineOnly);
  EXPECT_EQ(ConfigProtectionFor(portable), os::FileProtection::kOwnerOnly);
  EXPECT_EQ(ConfigProtectionFor(foreign_rights), os::FileProtection::kOwnerOnly);
  EXPECT_EQ(ConfigProtectionFor(unprotected), os::FileProtection::kOwnerOnly);
  // The system's agent keeps the token from every other account, whatever
  // the folder says.
  for (const Security* folder : {&shared, &service, &portable, &foreign_rights, &unprotected}) {
    // The shared folder shows the effect best: kInherit without the flag, kMachineOnly with it.
    EXPECT_EQ(ConfigProtectionFor(*folder, true), os::FileProtection::kMachineOnly);
  }
}

// The text is the path, the reason, a semicolon and the caller's own ending, which may be advice
// or, as for kMissing here, what happens next.
TEST(FolderTrustTest, TextsAndPlaces) {
  EXPECT_EQ(VerdictText(Verdict::kForeignWriter, "C:\\ProgramData\\Quillbark", "installeer de service opnieuw"),
            "C:\\ProgramData\\Quillbark is door een gewone gebruiker te wijzigen; installeer de service opnieuw");
  EXPECT_EQ(VerdictText(Verdict::kMissing, "D:\\config.json", "SumatraPDF wordt op de standaardplekken gezocht"),
            "D:\\config.json bestaat niet; SumatraPDF wordt op de standaardplekken gezocht");
  EXPECT_EQ(VerdictText(Verdict::kTrusted, "x", "y"), "");
  EXPECT_TRUE(Inside("/var/lib/quillbark/Quillbark", "/var/lib/quillbark"));
  // A folder counts as inside itself, and a slash at the end makes no difference.
  EXPECT_TRUE(Inside("/var/lib/quillbark", "/var/lib/quillbark/"));
  EXPECT_TRUE(Inside("/var/lib/quillbark/./Quillbark/config.json", "/var/lib/quillbark"));
  // A plain comparison of the first characters would accept this one; whole path parts have to
  // match.
  EXPECT_FALSE(Inside("/var/lib/quillbark-other/Quillbark", "/var/lib/quillbark"));
  // The ".." must be resolved first: this is /var/lib/elders, although the text begins with the
  // folder's name.
  EXPECT_FALSE(Inside("/var/lib/quillbark/../elders", "/var/lib/quillbark"));
  EXPECT_FALSE(Inside("/var/lib", "/var/lib/quillbark"));
}

}  // namespace
}  // namespace qb::trust
