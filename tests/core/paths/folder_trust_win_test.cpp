// The data folder's rights through the real Windows calls, as far as Wine
// shows them: Wine stores no security descriptor of its own (it reads an
// owner and a DACL off the file's Unix owner and mode, and takes what is set
// without keeping it), so what is checked here is that the calls work on
// new and existing folders and that the check reads what Wine has; the
// verdicts themselves are tested as tables (folder_trust_test.cpp).
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "base/win_util.h"
#include "core/config/config.h"
#include "core/paths/folder_trust.h"
#include "support/result_matchers.h"
#include "support/scratch.h"

namespace qb::trust {
namespace {

using test::IsOk;

TEST(FolderTrustWinTest, TheResetMakesOrTakesOverTheFolder) {
  test::ScratchDir dir;
  // A new folder, made with its parents.
  const std::string made = dir.Text("nieuw/Quillbark");
  auto secured = SecureDataFolder(made, FolderMode::kService);
  ASSERT_THAT(secured, IsOk());
  EXPECT_TRUE(CheckTrusted(made, true, "x"));

  // An existing folder with contents: every entry is taken over, and the
  // store still saves and loads in it.
  const std::string data = dir.Text("Quillbark");
  ASSERT_TRUE(os::CreateDirs(os::Path(data) / "logs"));
  std::ofstream(os::Path(data) / "logs" / "print-log.csv") << "x";
  std::ofstream(os::Path(data) / "config.json") << R"({"token":"t"})";
  secured = SecureDataFolder(data, FolderMode::kShared);
  ASSERT_THAT(secured, IsOk());
  secured = SecureDataFolder(data, FolderMode::kService);
  ASSERT_THAT(secured, IsOk());
  EXPECT_TRUE(CheckTrusted(data, true, "x"));
  auto store = NewConfigStore(dir.Text("Quillbark/config.json"));
  ASSERT_THAT(store, IsOk());
  ASSERT_TRUE((*store)->Update([](Config& c) { c.Token = "u"; }));
  EXPECT_EQ(NewConfigStore(dir.Text("Quillbark/config.json")).value()->Get().Token, "u");
  EXPECT_TRUE(CheckTrusted(dir.Text("Quillbark/config.json"), true, "x"));
  EXPECT_EQ(test::ReadAll(os::Path(data) / "logs" / "print-log.csv"), "x");
}

std::pair<std::uint64_t, std::uint64_t> IdOf(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return {};
  return {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// A folder that someone else made (under Wine every folder is: it reports
// the Unix owner) is not reset in place: a new one with the same files
// takes its place, and a handle opened before still refers to the old one,
// which is gone.
TEST(FolderTrustWinTest, AFolderSomeoneElseMadeIsReplacedWithItsFiles) {
  test::ScratchDir dir;
  const std::string data = dir.Text("Quillbark");
  ASSERT_TRUE(os::CreateDirs(os::Path(data) / "logs" / "oud"));
  std::ofstream(os::Path(data) / "config.json") << R"({"token":"t"})";
  std::ofstream(os::Path(data) / "logs" / "print-log.csv") << "rij";
  std::ofstream(os::Path(data) / "logs" / "oud" / "quillbark-agent.log.1") << "regel";
  // The planter's handle, kept open.
  win::UniqueHandle planted(CreateFileW(win::Widen(data).c_str(), READ_CONTROL | FILE_LIST_DIRECTORY,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  ASSERT_TRUE(planted);
  const auto before = IdOf(planted.get());

  auto secured = SecureDataFolder(data, FolderMode::kService);
  ASSERT_THAT(secured, IsOk());
  win::UniqueHandle now(CreateFileW(win::Widen(data).c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  ASSERT_TRUE(now);
  EXPECT_NE(IdOf(now.get()), before);
  EXPECT_EQ(IdOf(planted.get()), before);
  EXPECT_EQ(test::ReadAll(os::Path(data) / "config.json"), R"({"token":"t"})");
  EXPECT_EQ(test::ReadAll(os::Path(data) / "logs" / "print-log.csv"), "rij");
  EXPECT_EQ(test::ReadAll(os::Path(data) / "logs" / "oud" / "quillbark-agent.log.1"), "regel");
  EXPECT_TRUE(CheckDataPath(data + "\\config.json", "x"));

  // Nothing is left beside it once the old folder's last handle is closed:
  // neither the old folder moved aside nor the new one under its first name.
  planted.reset();
  std::set<std::string> beside;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    beside.insert(os::PathText(e.path().filename()));
  EXPECT_EQ(beside, std::set<std::string>{"Quillbark"});
}

TEST(FolderTrustWinTest, TheProgramPathAndLinks) {
  test::ScratchDir dir;
  const std::string program = dir.Text("a/b/quillbark-agent.exe");
  ASSERT_TRUE(os::CreateDirs(os::Path(dir.Text("a/b"))));
  std::ofstream(os::Path(program)) << "x";
  auto trusted = CheckProgramPath(program, "x");
  EXPECT_THAT(trusted, IsOk());
  EXPECT_TRUE(CheckLinkFree(program, "x"));
  EXPECT_FALSE(CheckProgramPath(dir.Text("a/b/ontbreekt.exe"), "x"));
}

}  // namespace
}  // namespace qb::trust
