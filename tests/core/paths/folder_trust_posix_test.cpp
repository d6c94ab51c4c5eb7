// The data path's check on a real file system: modes, owners (the test runs
// as root and hands files to an unused uid) and links.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "core/paths/folder_trust.h"
#include "core/paths/paths.h"
#include "support/result_matchers.h"
#include "support/scratch.h"

namespace qb::trust {
namespace {

using test::MessageHas;
using ::testing::HasSubstr;

constexpr uid_t kOtherUid = 4242;  // no account of this machine

std::string Check(const std::string& path, bool parents = true) {
  auto r = CheckTrusted(path, parents, "doe iets");
  return r ? "ok" : r.error().Message();
}

TEST(FolderTrustPosixTest, OwnersModesAndLinks) {
  ASSERT_EQ(::geteuid(), 0U) << "this test hands files to another uid: run it as root";
  test::ScratchDir dir;
  const std::string data = dir.Text("Quillbark");
  ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
  EXPECT_EQ(Check(data), "ok");
  EXPECT_EQ(Check(dir.Text("ontbreekt")), "ok");  // made later, by the agent itself

  ASSERT_EQ(::chmod(data.c_str(), 0777), 0);
  EXPECT_EQ(Check(data), data + " is door een gewone gebruiker te wijzigen; doe iets");
  ASSERT_EQ(::chmod(data.c_str(), 0700), 0);
  ASSERT_EQ(::chown(data.c_str(), kOtherUid, kOtherUid), 0);
  EXPECT_EQ(Check(data), data + " is van een gewone gebruiker; doe iets");
  ASSERT_EQ(::chown(data.c_str(), 0, 0), 0);

  // A link at the path itself, and one above it that a user made.
  ASSERT_EQ(::symlink(data.c_str(), dir.Text("link").c_str()), 0);
  EXPECT_THAT(Check(dir.Text("link")), HasSubstr(" is een koppeling naar een andere plek"));
  EXPECT_EQ(Check(dir.Text("link/config.json")), "ok");  // root's own link
  ASSERT_EQ(::lchown(dir.Text("link").c_str(), kOtherUid, kOtherUid), 0);
  EXPECT_EQ(Check(dir.Text("link/config.json")), Check(dir.Text("link")));
  EXPECT_EQ(Check(dir.Text("link/config.json"), false), "ok");
}

TEST(FolderTrustPosixTest, TheWholeDataPath) {
  ASSERT_EQ(::geteuid(), 0U) << "this test hands files to another uid: run it as root";
  test::ScratchDir dir;
  test::ScopedEnv pd("ProgramData", dir.Text());
  ASSERT_TRUE(os::CreateDirs(os::Path(logDir())));
  std::ofstream(os::Path(logDir()) / "print-log.csv") << "x";
  const std::string config = os::PathText(os::Path(configDir()) / "config.json");
  std::ofstream(os::Path(config)) << "{}";
  for (const std::string& p : {configDir(), logDir(), config}) ASSERT_EQ(::chmod(p.c_str(), 0700), 0);
  EXPECT_TRUE(CheckDataPath(config, "x"));

  const std::string print_log = os::PathText(os::Path(logDir()) / "print-log.csv");
  ASSERT_EQ(::chown(print_log.c_str(), kOtherUid, kOtherUid), 0);
  auto refused = CheckDataPath(config, "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), print_log + " is van een gewone gebruiker; x");
}

TEST(FolderTrustPosixTest, TheProgramPath) {
  ASSERT_EQ(::geteuid(), 0U) << "this test hands files to another uid: run it as root";
  test::ScratchDir dir;
  ASSERT_EQ(::chmod(dir.Text().c_str(), 0755), 0);
  const std::string folder = dir.Text("bin");
  const std::string program = dir.Text("bin/quillbark-agent");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  std::ofstream(program) << "x";
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  const auto check = [&program] {
    auto r = CheckProgramPath(program, "doe iets");
    return r ? "ok" : r.error().Message();
  };
  EXPECT_EQ(check(), "ok");
  // A folder above that everyone may write to: with the sticky bit (as
  // /tmp) nobody renames root's folder in it.
  ASSERT_EQ(::chmod(dir.Text().c_str(), 01777), 0);
  EXPECT_EQ(check(), "ok");
  ASSERT_EQ(::chmod(dir.Text().c_str(), 0777), 0);
  EXPECT_EQ(check(), dir.Text() + " is door een gewone gebruiker te wijzigen; doe iets");
  ASSERT_EQ(::chmod(dir.Text().c_str(), 0755), 0);
  ASSERT_EQ(::chown(folder.c_str(), kOtherUid, kOtherUid), 0);
  EXPECT_EQ(check(), folder + " is van een gewone gebruiker; doe iets");
  EXPECT_THAT(CheckProgramPath(dir.Text("bin/ontbreekt"), "x"), MessageHas("ontbreekt"));
}

TEST(FolderTrustPosixTest, LinksBeforeAnOpen) {
  ASSERT_EQ(::geteuid(), 0U) << "this test hands files to another uid: run it as root";
  test::ScratchDir dir;
  ASSERT_TRUE(os::CreateDirs(os::Path(dir.Text("echt/logs"))));
  ASSERT_EQ(::symlink(dir.Text("echt").c_str(), dir.Text("root-link").c_str()), 0);
  ASSERT_EQ(::symlink(dir.Text("echt").c_str(), dir.Text("user-link").c_str()), 0);
  ASSERT_EQ(::lchown(dir.Text("user-link").c_str(), kOtherUid, kOtherUid), 0);
  ASSERT_EQ(::symlink(dir.Text("elders").c_str(), dir.Text("echt/logs/print-log.csv").c_str()), 0);
  const auto check = [](const std::string& p) {
    auto r = CheckLinkFree(p, "doe iets");
    return r ? "ok" : r.error().Message();
  };
  EXPECT_EQ(check(dir.Text("echt/logs/quillbark-agent.log")), "ok");  // not there yet
  // As the unit's /var/lib/quillbark: root's own link above.
  EXPECT_EQ(check(dir.Text("root-link/logs/quillbark-agent.log")), "ok");
  EXPECT_EQ(check(dir.Text("user-link/logs/quillbark-agent.log")),
            dir.Text("user-link") + " is een koppeling naar een andere plek (junction of symbolische link); doe iets");
  EXPECT_THAT(check(dir.Text("echt/logs/print-log.csv")), HasSubstr("print-log.csv is een koppeling"));

  // Only the system's agent checks before each open; once it is switched on
  // it stays on for the process.
  const std::string planted = dir.Text("user-link/logs/print-log.csv");
  EXPECT_TRUE(CheckBeforeOpen(planted));
  GuardLogOpens();
  EXPECT_FALSE(CheckBeforeOpen(planted));
  EXPECT_TRUE(CheckBeforeOpen(dir.Text("echt/logs/quillbark-agent.log")));
}

}  // namespace
}  // namespace qb::trust
