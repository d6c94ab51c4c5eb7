// The Windows command-line rules of the Run-key entry; plain text rules, so
// they are tested on both platforms.
#include "desktop/autostart_run_key.h"

#include <gtest/gtest.h>

namespace qb::desktop {
namespace {

// Pins how one argument is quoted for a Windows command line and how the program is read back from
// a whole command.
TEST(RunKeyTest, QuotingAndTheProgramPart) {
  const struct {
    std::string arg;
    std::string quoted;
  } cases[] = {
      {"C:\\Quillbark\\quillbark.exe", "C:\\Quillbark\\quillbark.exe"},
      {"--hidden", "--hidden"},
      {"", "\"\""},
      {"C:\\Program Files\\Quillbark\\quillbark.exe", "\"C:\\Program Files\\Quillbark\\quillbark.exe\""},
      {"C:\\Mijn map\\", "\"C:\\Mijn map\\\\\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\\"b c", "\"a\\\\\\\"b c\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(QuoteWindowsArgument(c.arg), c.quoted);
  }
  // Leading blanks are skipped and the quotes dropped.
  EXPECT_EQ(RunCommandProgram("  \"C:\\Program Files\\Q\\quillbark.exe\" --hidden "),
            "C:\\Program Files\\Q\\quillbark.exe");
  EXPECT_EQ(RunCommandProgram("C:\\Q\\quillbark.exe --hidden"), "C:\\Q\\quillbark.exe");
  EXPECT_EQ(RunCommandProgram("C:\\Q\\quillbark.exe\t--hidden"), "C:\\Q\\quillbark.exe");
  // Without a closing quote the rest of the text is the program.
  EXPECT_EQ(RunCommandProgram("\"C:\\Q\\zonder einde"), "C:\\Q\\zonder einde");
  EXPECT_EQ(RunCommandProgram(""), "");
}

}  // namespace
}  // namespace qb::desktop
