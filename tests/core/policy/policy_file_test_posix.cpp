// The policy file on Linux, with files of the test's own.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/policy/policy.h"
#include "support/scratch.h"

namespace qb {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Points the policy reader at a file in a scratch folder for the length of one test, so the
// machine's own policies play no part. A file at a location set this way may belong to the user
// running the test.
class PolicyFileTest : public ::testing::Test {
 protected:
  void SetUp() override { SetPolicyLocationForTests(file_); }
  void TearDown() override { SetPolicyLocationForTests(""); }

  // Sets the mode with chmod after writing, because the umask would take bits such as group write
  // away from a newly created file. A failed assertion here ends only this helper, not the test
  // that called it.
  void Write(const std::string& text, mode_t mode = 0644) {
    std::ofstream(file_) << text;
    ASSERT_EQ(::chmod(file_.c_str(), mode), 0);
  }

  test::ScratchDir dir_;
  // Built from dir_, so it must stay declared after it: members are initialised in order of
  // declaration.
  const std::string file_ = dir_.Text("policy.json");
};

TEST_F(PolicyFileTest, AFileOfTheOwnersIsRead) {
  EXPECT_EQ(PolicyLocation(), file_);
  Write(R"({"ServerURL":"https://print.example","AllowSignOut":false})");
  const PolicyRead read = ReadMachinePolicies();
  EXPECT_THAT(read.problems, IsEmpty());
  EXPECT_EQ(read.policies.ServerURL, "https://print.example");
  // A switch that is set to false is managed too; what counts is that the policy has a value.
  EXPECT_THAT(read.policies.Managed(), ElementsAre("server_url", "allow_sign_out"));
}

TEST_F(PolicyFileTest, NoFileMeansNoPolicies) {
  const PolicyRead read = ReadMachinePolicies();
  EXPECT_THAT(read.problems, IsEmpty());
  EXPECT_EQ(read.policies, Policies{});
}

TEST_F(PolicyFileTest, AFileThatOthersMayChangeOrThatDoesNotReadIsIgnored) {
  const std::string body = R"({"AllowSignOut":0})";
  struct Case {
    // Puts one unacceptable thing at file_, which may be a plain file, a link or a folder.
    std::function<void()> make;
    const char* why;
  } cases[] = {
      {[&] { Write(body, 0666); }, "anderen dan de eigenaar kunnen het wijzigen"},
      {[&] { Write(body, 0620); }, "anderen dan de eigenaar kunnen het wijzigen"},
      {[&] { Write("{kapot"); }, "geen geldige JSON"},
      {[&] {
         const std::string real = dir_.Text("real.json");
         std::ofstream(real) << body;
         std::filesystem::create_symlink(real, file_);
       },
       "het is een koppeling"},
      {[&] { std::filesystem::create_directory(file_); }, "het is geen gewoon bestand"},
  };
  for (const Case& c : cases) {
    // Clears what the case before left, of whatever kind. For the symbolic link this removes the
    // link and not the file it points to.
    std::filesystem::remove_all(file_);
    c.make();
    SCOPED_TRACE(c.why);
    const PolicyRead read = ReadMachinePolicies();
    // Exactly one problem is expected: the first objection ends the reading, so a file with the
    // wrong mode gives no second message about its contents.
    ASSERT_THAT(read.problems, SizeIs(1)) << c.why;
    EXPECT_THAT(read.problems[0], HasSubstr(file_ + " genegeerd: " + c.why));
    EXPECT_EQ(read.policies, Policies{}) << c.why;
  }
  // A folder that others may change: they could take the file away.
  std::filesystem::remove_all(file_);
  // The file itself is acceptable again with mode 0644, so the message below can only come from
  // the folder.
  Write(body);
  ASSERT_EQ(::chmod(dir_.Text().c_str(), 0777), 0);
  const PolicyRead read = ReadMachinePolicies();
  // The mode is put back before the assertions, since a failing one leaves the test at once and
  // would leave the folder open to everyone.
  ASSERT_EQ(::chmod(dir_.Text().c_str(), 0700), 0);
  ASSERT_THAT(read.problems, SizeIs(1));
  EXPECT_THAT(read.problems[0], HasSubstr("genegeerd: de map " + dir_.Text() + " is niet van root, of anderen"));
  EXPECT_EQ(read.policies, Policies{});
}

// The machine's own file must be root's: as root the test gives its file to
// another account, otherwise its file is another account's already.
TEST(PolicyFile, TheMachinesFileMustBeRoots) {
  test::ScratchDir dir;
  const std::string file = dir.Text("policy.json");
  std::ofstream(file) << R"({"AllowSignOut":0})";
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  if (::getuid() == 0) {
    // Any account but 0 will do here; only root may give a file away, hence the test on getuid.
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  }
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // With nullopt no second owner is accepted besides root, unlike in the tests above, where the
  // user's own file is read.
  EXPECT_THAT(PolicyFileDistrust(S_ISREG(st.st_mode), st.st_uid, st.st_mode, std::nullopt), HasSubstr("niet van root"));
}

}  // namespace
}  // namespace qb
