/*
 * Checks where the agent keeps its config and log, by pointing the environment at scratch folders
 * and comparing the resulting paths. The base folder follows ProgramData, then AppData, and the
 * log folder hangs below it. Asking for the config folder can also change the disk, because a
 * folder under the former name is moved at that moment. The config file alone may lie elsewhere,
 * namely beside the program.
 */
#include "core/paths/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/scratch.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::ScratchDir;

class PathsTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
  // Both variables start unset, so a value from the machine running the tests cannot decide an
  // outcome; a test sets what it needs on top.
  ScopedEnv program_data_{"ProgramData", std::nullopt};
  ScopedEnv app_data_{"AppData", std::nullopt};
};

TEST_F(PathsTest, BaseFolderIsProgramDataThenAppData) {
  {
    ScopedEnv pd("ProgramData", dir_.Text("pd"));
    ScopedEnv ad("AppData", dir_.Text("ad"));
    EXPECT_EQ(configDir(), dir_.Text("pd/Quillbark"));
    EXPECT_EQ(logDir(), dir_.Text("pd/Quillbark/logs"));
    EXPECT_EQ(defaultConfigPathFor(""), dir_.Text("pd/Quillbark/config.json"));
  }
  {
    // An empty ProgramData counts as missing, so AppData takes over.
    ScopedEnv pd("ProgramData", "");
    ScopedEnv ad("AppData", dir_.Text("ad"));
    EXPECT_EQ(configDir(), dir_.Text("ad/Quillbark"));
    EXPECT_EQ(logDir(), dir_.Text("ad/Quillbark/logs"));
  }
}

TEST_F(PathsTest, FormerFolderIsMovedOnlyWhenTheNewOneIsMissing) {
  ScopedEnv pd("ProgramData", dir_.Text());
  fs::create_directories(dir_.path() / "Ledgerly" / "logs");
  std::ofstream(dir_.path() / "Ledgerly" / "config.json") << "{}";

  // This call does the move itself, so it must come before the checks on the disk below.
  EXPECT_EQ(configDir(), dir_.Text("Quillbark"));
  EXPECT_FALSE(fs::exists(dir_.path() / "Ledgerly"));
  EXPECT_TRUE(fs::exists(dir_.path() / "Quillbark" / "config.json"));
  EXPECT_TRUE(fs::is_directory(dir_.path() / "Quillbark" / "logs"));

  // Both present: neither moves.
  fs::create_directories(dir_.path() / "Ledgerly");
  EXPECT_EQ(configDir(), dir_.Text("Quillbark"));
  EXPECT_TRUE(fs::exists(dir_.path() / "Ledgerly"));
  EXPECT_TRUE(fs::exists(dir_.path() / "Quillbark" / "config.json"));
}

TEST_F(PathsTest, ConfigBesideTheProgramWins) {
  ScopedEnv pd("ProgramData", dir_.Text("data"));
  fs::create_directories(dir_.path() / "program");
  // Asked first while the program folder has no config.json: the folder alone is not enough, the
  // file must exist.
  EXPECT_EQ(defaultConfigPathFor(dir_.Text("program")), dir_.Text("data/Quillbark/config.json"));
  std::ofstream(dir_.path() / "program" / "config.json") << "{}";
  EXPECT_EQ(defaultConfigPathFor(dir_.Text("program")), dir_.Text("program/config.json"));
  // The log stays in the data directory either way.
  EXPECT_EQ(logDir(), dir_.Text("data/Quillbark/logs"));
}

TEST_F(PathsTest, DefaultConfigPathLooksBesideThisProgram) {
  ScopedEnv pd("ProgramData", dir_.Text());
  auto exe = os::ExecutablePath();
  ASSERT_TRUE(exe.has_value());
  EXPECT_TRUE(fs::exists(os::Path(*exe)));
  // No config.json lies beside the test program, so the data directory wins.
  EXPECT_EQ(DefaultConfigPath(), dir_.Text("Quillbark/config.json"));
}

TEST_F(PathsTest, NonAsciiBaseFolder) {
  // The literal is split because a hex escape takes every hex digit that follows: joined up, the
  // "e" of "es" would become part of \xA9.
  ScratchDir odd(
      "-Donn\xC3\xA9"
      "es \xE2\x82\xAC");
  ScopedEnv pd("ProgramData", odd.Text());
  fs::create_directories(odd.path() / "Ledgerly");
  EXPECT_EQ(configDir(), odd.Text("Quillbark"));
  EXPECT_TRUE(fs::is_directory(odd.path() / "Quillbark"));
}

}  // namespace
}  // namespace qb
