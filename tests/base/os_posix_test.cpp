// Modes of the folders and files that the agent creates.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "base/os.h"
#include "support/result_matchers.h"
#include "support/scratch.h"

namespace qb {
namespace {

using test::MessageHas;

mode_t modeOf(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

class Umask {
 public:
  explicit Umask(mode_t m) : old_(::umask(m)) {}
  ~Umask() { ::umask(old_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t old_;
};

// A umask of 002 must not make the data and log folders group-writable, nor
// the print log readable by others.
TEST(OsPosixTest, FoldersAre0755AndPrivateFiles0600) {
  test::ScratchDir dir;
  Umask mask(002);
  const auto deep = dir.path() / "Quillbark" / "logs";
  ASSERT_TRUE(os::CreateDirs(deep));
  EXPECT_EQ(modeOf(dir.path() / "Quillbark"), 0755U);
  EXPECT_EQ(modeOf(deep), 0755U);
  ASSERT_TRUE(os::CreateDirs(deep));  // already there: fine

  ASSERT_TRUE(os::OpenAppend(deep / "print-log.csv", /*owner_only=*/true));
  EXPECT_EQ(modeOf(deep / "print-log.csv"), 0600U);

  std::ofstream(deep / "bestand") << "x";
  auto blocked = os::CreateDirs(deep / "bestand" / "map");
  EXPECT_THAT(blocked, MessageHas("bestand"));
}

}  // namespace
}  // namespace qb
