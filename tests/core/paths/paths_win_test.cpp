/*
 * Without ProgramData and AppData, Windows paths are relative to the working directory, and the
 * log and config paths carry no "./" in front.
 */
#include <gtest/gtest.h>

#include "core/paths/paths.h"
#include "support/scratch.h"

namespace qb {
namespace {

using test::ScopedEnv;

TEST(PathsWinTest, WithoutProgramDataOrAppDataTheWorkingDirectoryIsUsed) {
  ScopedEnv pd("ProgramData", std::nullopt);
  ScopedEnv ad("AppData", std::nullopt);
  EXPECT_EQ(configDir(), ".");
  EXPECT_EQ(logDir(), "logs");
  EXPECT_EQ(defaultConfigPathFor(""), "config.json");
}

}  // namespace
}  // namespace qb
