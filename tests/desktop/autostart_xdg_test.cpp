// Starting at log-on through the XDG autostart folder.
#include "desktop/autostart_xdg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "base/os.h"
#include "support/result_matchers.h"
#include "support/scratch.h"

namespace qb::desktop {
namespace {

using test::MessageHas;
using ::testing::HasSubstr;

// Checks the Exec line format first, then the switch that keeps .desktop files in an autostart
// folder. The fixture points the switch at a scratch folder, and Write places entries there that
// the switch did not make. The tests show that an entry is recognised by the program in its Exec
// line, not by its file name.
TEST(ExecTest, QuotingAndReadingBack) {
  const struct {
    std::string arg;
    std::string written;
  } cases[] = {
      {"/usr/bin/quillbark", "/usr/bin/quillbark"},
      {"--hidden", "--hidden"},
      {"/opt/Mijn Kassa/quillbark", "\"/opt/Mijn Kassa/quillbark\""},
      {"/opt/a\"b/q", "\"/opt/a\\\\\"b/q\""},
      {"/opt/100%/q", "/opt/100%%/q"},
      {"/opt/$HOME/q", "\"/opt/\\\\$HOME/q\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(ExecArgument(c.arg), c.written);
    // Reading back has to undo every escape and stop before --hidden.
    EXPECT_EQ(ExecProgram(ExecArgument(c.arg) + " --hidden"), c.arg);
  }
}

class XdgAutostartTest : public ::testing::Test {
 protected:
  std::string Folder() const { return dir_.Text("autostart"); }
  XdgAutostart Switch(std::string program) {
    // The program is captured by value, as the callback outlives this call's parameter.
    return XdgAutostart(Folder(), [program] { return std::optional<std::string>(program); });
  }
  void Write(const std::string& name, const std::string& text) {
    (void)os::CreateDirs(os::Path(Folder()));
    // The temporary stream closes at the end of the statement, so the entry is complete before the
    // switch reads it.
    std::ofstream(os::Path(Folder()) / name) << text;
  }
  bool Exists(const std::string& name) const { return os::Stat(os::Path(Folder()) / name).has_value(); }

  test::ScratchDir dir_;
};

TEST_F(XdgAutostartTest, OnAndOff) {
  const std::string program = "/opt/Mijn Kassa/quillbark";
  XdgAutostart autostart = Switch(program);
  EXPECT_EQ(autostart.Enabled(), false);  // no folder at all
  EXPECT_TRUE(autostart.Set(false));      // nothing to remove

  ASSERT_TRUE(autostart.Set(true));
  auto text = os::ReadFile(os::Path(Folder()) / "quillbark.desktop");
  ASSERT_TRUE(text);
  // The newlines on both sides make this match a whole line.
  EXPECT_THAT(*text, HasSubstr("\nExec=\"/opt/Mijn Kassa/quillbark\" --hidden\n"));
  EXPECT_EQ(autostart.Enabled(), true);
  // The same folder and file, asked for a different program: the presence of quillbark.desktop
  // alone is not enough.
  EXPECT_EQ(Switch("/usr/bin/quillbark").Enabled(), false);  // another program

  ASSERT_TRUE(autostart.Set(false));
  EXPECT_FALSE(Exists("quillbark.desktop"));
  EXPECT_EQ(autostart.Enabled(), false);
}

TEST_F(XdgAutostartTest, EntriesUnderAnotherName) {
  const std::string program = "/usr/bin/quillbark";
  Write("kassa.desktop", "[Desktop Entry]\nType=Application\nExec=/usr/bin/quillbark --hidden\n");
  Write("uit.desktop", "[Desktop Entry]\nExec=/usr/bin/ander\nHidden=true\n");
  Write("verborgen.desktop", "[Desktop Entry]\nExec=/usr/bin/quillbark\nHidden=true\n");
  XdgAutostart autostart = Switch(program);
  EXPECT_EQ(autostart.Enabled(), true);

  // Switching on replaces it by quillbark.desktop.
  ASSERT_TRUE(autostart.Set(true));
  EXPECT_FALSE(Exists("kassa.desktop"));
  EXPECT_TRUE(Exists("quillbark.desktop"));
  EXPECT_TRUE(Exists("verborgen.desktop"));

  // A hidden entry alone does not count.
  ASSERT_TRUE(autostart.Set(false));
  EXPECT_EQ(autostart.Enabled(), false);
  EXPECT_TRUE(Exists("verborgen.desktop"));

  XdgAutostart unknown(Folder(), [] { return std::optional<std::string>(); });
  EXPECT_FALSE(unknown.Enabled());
  EXPECT_THAT(unknown.Set(true), MessageHas("autostart: get executable path: "));
}

}  // namespace
}  // namespace qb::desktop
