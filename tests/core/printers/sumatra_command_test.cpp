#include <gtest/gtest.h>

#include "base/text.h"
#include "core/printers/sumatra.h"

namespace qb::printers {
namespace {

TEST(WindowsCommandLineTest, QuotesOnlyWhatNeedsIt) {
  const struct {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"a", "b"}, "a b"},
      {{"EPSON TM-T20"}, R"("EPSON TM-T20")"},
      {{""}, R"("")"},
      {{"a", "", "b"}, R"(a "" b)"},
      {{"tab\there"}, "\"tab\there\""},
      {{R"(C:\Program Files\SumatraPDF\SumatraPDF.exe)"}, R"("C:\Program Files\SumatraPDF\SumatraPDF.exe")"},
      {{R"(C:\temp\)"}, R"(C:\temp\)"},
      {{R"(C:\my dir\)"}, R"("C:\my dir\\")"},
      {{R"(say "hi")"}, R"("say \"hi\"")"},
      {{R"(a\"b)"}, R"("a\\\"b")"},
      {{R"(a\\b c)"}, R"("a\\b c")"},
      {{R"("")"}, R"("\"\"")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(WindowsCommandLine(c.args), c.want);
  }
}

TEST(SumatraArgumentsTest, FixedOrderWithoutTitle) {
  EXPECT_EQ(sumatraArguments("Bon printer", R"(C:\t\quillbark-1.pdf)"),
            (std::vector<std::string>{"-print-to", "Bon printer", "-print-settings", "fit", "-silent",
                                      "-exit-when-done", R"(C:\t\quillbark-1.pdf)"}));
}

TEST(ExitStatusTextTest, DecimalBelow65536HexFromThere) {
  const struct {
    std::uint32_t code;
    std::string want;
  } cases[] = {
      {1, "exit status 1"},
      {255, "exit status 255"},
      {65535, "exit status 65535"},
      {65536, "exit status 0x10000"},
      {0xC0000005, "exit status 0xc0000005"},
  };
  for (const auto& c : cases) EXPECT_EQ(exitStatusText(c.code), c.want);
}

}  // namespace
}  // namespace qb::printers
