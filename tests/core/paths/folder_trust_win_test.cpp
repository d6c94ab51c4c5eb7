// The data folder's rights under Wine, as far as Wine stores a file's
// security: a folder that another account made is refused, the reset gives
// it to the administrators with the rights of its mode and removes links in
// it, and config.json then follows the folder's rights.
#include <windows.h>
// After windows.h:
#include <sddl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "base/win_util.h"
#include "core/config/config.h"
#include "core/paths/folder_trust.h"
#include "support/scratch.h"

namespace qb::trust {
namespace {

using ::testing::HasSubstr;

// Makes a folder with the security of sddl in one step.
bool MakeFolder(const std::string& path, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr)) return false;
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  const bool made = CreateDirectoryW(os::Path(path).c_str(), &sa) != 0;
  LocalFree(sd);
  return made;
}

TEST(FolderTrustWinTest, AForeignFolderIsRefusedUntilTheResetTakesItOver) {
  testing::ScratchDir dir;
  const std::string data = dir.Text("Quillbark");
  ASSERT_TRUE(MakeFolder(data, L"O:S-1-5-21-1-2-3-1001D:P(A;OICI;FA;;;S-1-5-21-1-2-3-1001)(A;OICI;FA;;;WD)"));
  std::ofstream(os::Path(data) / "config.json") << "{}";
  EXPECT_THAT(CheckTrusted(data, true, "x").error().Message(), HasSubstr(data + " is "));

  // A junction in it that leads out of the folder.
  const std::string elsewhere = dir.Text("elders");
  ASSERT_TRUE(os::CreateDirs(os::Path(elsewhere)));
  std::ofstream(os::Path(elsewhere) / "houden.txt") << "x";
  const std::wstring link = (os::Path(data) / "logs").wstring();
  ASSERT_TRUE(CreateSymbolicLinkW(link.c_str(), os::Path(elsewhere).c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY));
  EXPECT_THAT(CheckTrusted(dir.Text("Quillbark/logs/print-log.csv"), true, "x").error().Message(),
              HasSubstr("is een koppeling"));

  ASSERT_TRUE(SecureDataFolder(data, FolderMode::kService));
  EXPECT_TRUE(CheckTrusted(data, true, "x"));
  EXPECT_TRUE(CheckTrusted(dir.Text("Quillbark/config.json"), true, "x"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
  EXPECT_TRUE(std::filesystem::exists(os::Path(elsewhere) / "houden.txt"));  // what the link led to stays
  EXPECT_EQ(ConfigProtectionAt(data), os::FileProtection::kMachineOnly);

  // The store saves config.json with the folder's rights: still trusted.
  auto store = NewConfigStore(dir.Text("Quillbark/config.json"));
  ASSERT_TRUE(store);
  ASSERT_TRUE((*store)->Update([](Config& c) { c.Token = "t"; }));
  EXPECT_TRUE(CheckTrusted(dir.Text("Quillbark/config.json"), true, "x"));

  // Without the service every account may change it, so the service would
  // refuse it; config.json follows the folder.
  ASSERT_TRUE(SecureDataFolder(data, FolderMode::kShared));
  EXPECT_EQ(ConfigProtectionAt(data), os::FileProtection::kInherit);
  EXPECT_THAT(CheckTrusted(data, true, "x").error().Message(), HasSubstr("is door een gewone gebruiker te wijzigen"));
}

TEST(FolderTrustWinTest, ANewFolderIsMadeWithItsRights) {
  testing::ScratchDir dir;
  const std::string data = dir.Text("nieuw/Quillbark");
  ASSERT_TRUE(SecureDataFolder(data, FolderMode::kService));
  EXPECT_TRUE(CheckTrusted(data, true, "x"));
  EXPECT_EQ(ConfigProtectionAt(data), os::FileProtection::kMachineOnly);
  // A folder the program made itself keeps the saving user's protection.
  EXPECT_EQ(ConfigProtectionAt(dir.Text()), os::FileProtection::kOwnerOnly);
}

}  // namespace
}  // namespace qb::trust
