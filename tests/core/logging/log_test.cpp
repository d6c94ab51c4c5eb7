/*
 * Checks the text, destinations and rotation of the log through a console sink that collects lines
 * in memory and a log file under a scratch ProgramData. Lines go to the console from the start and
 * to the file as well once SetupLogging has succeeded. The sink, the attached file and the
 * rotation size are state of the whole process, so the fixture sets them before each test and puts
 * them back after it.
 */
#include "core/logging/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>

#include "support/result_matchers.h"
#include "support/scratch.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::IsOk;
using test::ScopedEnv;
using test::ScratchDir;

// Guards console, which the sink appends to from whichever thread logs.
std::mutex console_mu;
std::string console;

bool Capture(std::string_view line) {
  std::lock_guard lock(console_mu);
  console += line;
  return true;
}

// Returning false tells the logger that there is no console to take the line.
bool NoConsole(std::string_view /*line*/) { return false; }

using test::ReadAll;

class LogTest : public ::testing::Test {
 protected:
  // Detaches first, so that no file set up by an earlier test receives this test's lines.
  void SetUp() override {
    DetachLogFileForTest();
    old_ = SetConsoleSinkForTest(&Capture);
    console.clear();
  }
  void TearDown() override {
    SetLogRotateSizeForTest(5 * 1024 * 1024);
    DetachLogFileForTest();
    SetConsoleSinkForTest(old_);
  }
  fs::path LogFile() const { return dir_.path() / "Quillbark" / "logs" / "quillbark-agent.log"; }

  ScratchDir dir_;
  // Declared after dir_, whose path it needs, and so undone before the folder goes. SetupLogging
  // finds its folder through this variable.
  ScopedEnv pd_{"ProgramData", dir_.Text()};
  LogSink old_ = nullptr;
};

TEST_F(LogTest, LinesCarryDateAndTimeAndEndInOneLineFeed) {
  Logf("ingelogd als %s, team %s, apparaat %q", "a@b.nl", "Winkel", "Kassa \"1\"");
  LogLine("al met regeleinde\n");
  std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)\n)");
  std::smatch m;
  std::string first = console.substr(0, console.find('\n') + 1);
  ASSERT_TRUE(std::regex_match(first, m, line)) << first;
  EXPECT_EQ(m[1], "ingelogd als a@b.nl, team Winkel, apparaat \"Kassa \\\"1\\\"\"");
  // Skips the stamp of the second line: 10 characters of date, a space, 8 of time and a space make
  // 20. The line feed the caller gave is not doubled.
  EXPECT_EQ(console.substr(first.size() + 20), "al met regeleinde\n");
}

TEST_F(LogTest, BeforeSetupOnlyStandardOutputAfterwardsBoth) {
  Logf("voor de start");
  EXPECT_FALSE(fs::exists(LogFile()));
  auto path = SetupLogging();
  ASSERT_THAT(path, IsOk());
  EXPECT_EQ(os::Path(*path), LogFile());
  Logf("na de start");
  std::string file = ReadAll(LogFile());
  // Lines from before the setup are not held back and written to the file later.
  EXPECT_EQ(file.find("voor de start"), std::string::npos);
  EXPECT_NE(file.find("na de start\n"), std::string::npos);
  EXPECT_NE(console.find("voor de start"), std::string::npos);
  EXPECT_NE(console.find("na de start"), std::string::npos);

  // Without a console every line still reaches the file.
  SetConsoleSinkForTest(&NoConsole);
  Logf("zonder console");
  EXPECT_NE(ReadAll(LogFile()).find("zonder console\n"), std::string::npos);
}

TEST_F(LogTest, RotatesOnlyAboveFiveMebibytes) {
  fs::create_directories(LogFile().parent_path());
  fs::path previous = LogFile();
  previous += ".1";
  // 5242880 is 5 * 1024 * 1024. A file of exactly that size is kept and appended to, so it grows;
  // one byte more and it becomes ".1", and the new file holds just the short start line.
  for (std::uintmax_t size : {std::uintmax_t{5242880}, std::uintmax_t{5242881}}) {
    SCOPED_TRACE(size);
    // The previous round left the log file attached; it has to be let go before the test replaces
    // it.
    DetachLogFileForTest();
    fs::remove(previous);
    std::ofstream(LogFile(), std::ios::binary | std::ios::trunc) << std::string(size, 'x');
    ASSERT_TRUE(SetupLogging());
    Logf("start");
    if (size == 5242880) {
      EXPECT_FALSE(fs::exists(previous));
      EXPECT_GT(fs::file_size(LogFile()), size);
    } else {
      EXPECT_EQ(fs::file_size(previous), size);
      EXPECT_LT(fs::file_size(LogFile()), 100U);
    }
  }
}

TEST_F(LogTest, RotatesWhileRunningOnceTheFileHasGrownPastTheBound) {
  SetLogRotateSizeForTest(100);
  ASSERT_TRUE(SetupLogging());
  for (int i = 0; i < 5; ++i) Logf("regel %d met wat tekst erbij", i);  // 48 bytes each
  fs::path previous = LogFile();
  previous += ".1";
  const std::string old_lines = ReadAll(previous);
  const std::string new_lines = ReadAll(LogFile());
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const std::string line = Sprintf("regel %d met", i);
    EXPECT_EQ(old_lines.find(line) != std::string::npos, i < 3);
    EXPECT_EQ(new_lines.find(line) != std::string::npos, i >= 3);
  }
}

TEST_F(LogTest, ARepeatedFailureIsLoggedOncePerStretch) {
  RepeatedFailure listing("printers ophalen");
  // Three equal failures give one line, and the first Cleared adds one with the count of 3; the
  // second Cleared has nothing to report. After that "b" is logged at once, because its text
  // differs from "a".
  for (int i = 0; i < 3; ++i) listing.Failed("CUPS draait niet (geen verbinding met /run/cups/cups.sock)");
  listing.Cleared();
  listing.Cleared();
  listing.Failed("a");
  listing.Failed("b");
  std::regex want(
      R"(\S+ \S+ printers ophalen: CUPS draait niet \(geen verbinding met /run/cups/cups.sock\)\n)"
      R"(\S+ \S+ printers ophalen: CUPS draait niet \(geen verbinding met /run/cups/cups.sock\) \(3 keer sinds )"
      R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\); het lukt weer\n)"
      R"(\S+ \S+ printers ophalen: a\n\S+ \S+ printers ophalen: b\n)");
  std::lock_guard lock(console_mu);
  EXPECT_TRUE(std::regex_match(console, want)) << console;
}

TEST_F(LogTest, SetupFailsWhenTheLogFolderCannotBeMade) {
  // A file takes the name of the folder, so the logs folder below it cannot be made.
  std::ofstream(dir_.path() / "Quillbark") << "een bestand, geen map";
  auto path = SetupLogging();
  EXPECT_FALSE(path);
  Logf("alleen op de console");
  EXPECT_NE(console.find("alleen op de console"), std::string::npos);
}

}  // namespace
}  // namespace qb
