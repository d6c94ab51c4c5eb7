// The data folder's rights through the real Windows calls, as far as Wine
// shows them: Wine stores no security descriptor of its own (it reads an
// owner and a DACL off the file's Unix owner and mode, and takes what is set
// without keeping it), so what is checked here is that the calls work on
// new and existing folders and that the check reads what Wine has; the
// verdicts themselves are tested as tables (folder_trust_test.cpp).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "core/config/config.h"
#include "core/paths/folder_trust.h"
#include "support/scratch.h"

namespace qb::trust {
namespace {

TEST(FolderTrustWinTest, TheResetMakesOrTakesOverTheFolder) {
  testing::ScratchDir dir;
  // A new folder, made with its parents.
  const std::string made = dir.Text("nieuw/Quillbark");
  auto secured = SecureDataFolder(made, FolderMode::kService);
  ASSERT_TRUE(secured) << secured.error().Message();
  EXPECT_TRUE(CheckTrusted(made, true, "x"));

  // An existing folder with contents: every entry is taken over, and the
  // store still saves and loads in it.
  const std::string data = dir.Text("Quillbark");
  ASSERT_TRUE(os::CreateDirs(os::Path(data) / "logs"));
  std::ofstream(os::Path(data) / "logs" / "print-log.csv") << "x";
  std::ofstream(os::Path(data) / "config.json") << R"({"token":"t"})";
  secured = SecureDataFolder(data, FolderMode::kShared);
  ASSERT_TRUE(secured) << secured.error().Message();
  secured = SecureDataFolder(data, FolderMode::kService);
  ASSERT_TRUE(secured) << secured.error().Message();
  EXPECT_TRUE(CheckTrusted(data, true, "x"));
  auto store = NewConfigStore(dir.Text("Quillbark/config.json"));
  ASSERT_TRUE(store) << store.error().Message();
  ASSERT_TRUE((*store)->Update([](Config& c) { c.Token = "u"; }));
  EXPECT_EQ(NewConfigStore(dir.Text("Quillbark/config.json")).value()->Get().Token, "u");
  EXPECT_TRUE(CheckTrusted(dir.Text("Quillbark/config.json"), true, "x"));
  EXPECT_EQ(testing::ReadAll(os::Path(data) / "logs" / "print-log.csv"), "x");
}

}  // namespace
}  // namespace qb::trust
