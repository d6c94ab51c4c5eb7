/*
 * Without ProgramData and AppData, the data folder on POSIX comes from XDG_DATA_HOME, and failing
 * that from .local/share under HOME.
 */
#include <gtest/gtest.h>

#include "core/paths/paths.h"
#include "support/scratch.h"

namespace qb {
namespace {

using test::ScopedEnv;

TEST(PathsPosixTest, WithoutProgramDataOrAppDataTheUsersDataFolderIsUsed) {
  ScopedEnv pd("ProgramData", std::nullopt);
  ScopedEnv ad("AppData", std::nullopt);
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/srv/xdg");
    EXPECT_EQ(configDir(), "/srv/xdg/Quillbark");
  }
  // XDG_DATA_HOME has to be unset too, or HOME would not be consulted.
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", "/home/kassa");
  EXPECT_EQ(configDir(), "/home/kassa/.local/share/Quillbark");
  EXPECT_EQ(logDir(), "/home/kassa/.local/share/Quillbark/logs");
}

}  // namespace
}  // namespace qb
