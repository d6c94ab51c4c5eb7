// The print log while a spreadsheet program has it open: such a program
// opens the file without sharing its writing, so no row can be added then.
// The rows wait and follow once the program lets go.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/win_util.h"
#include "core/printlog/printlog.h"
#include "support/log_capture.h"
#include "support/scratch.h"

namespace qb {
namespace {

using test::LogCapture;
using test::ScratchDir;

PrintLogEntry row(std::int64_t id) {
  return PrintLogEntry{.ID = id,
                       .Title = "Bon",
                       .Printer = "Bonprinter",
                       .Bytes = 120,
                       .Copies = 1,
                       .OK = true,
                       .Error = "",
                       .At = std::chrono::system_clock::now(),
                       .UserEmail = "kassa@example.nl",
                       .Team = "Winkel",
                       .Server = "https://print.example.nl"};
}

TEST(PrintLogWinTest, RowsWaitWhileAnotherProgramHoldsTheFile) {
  LogCapture capture;
  ScratchDir dir;
  std::filesystem::create_directories(dir.path() / "logs");
  const std::string path = dir.Text("logs/print-log.csv");
  PrintLog log(path);
  log.Append(row(1));
  {
    win::UniqueHandle held(CreateFileW(os::Path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);
    log.Append(row(2));
    log.Append(row(3));
    EXPECT_EQ(LogCapture::Count("regels wachten tot schrijven weer lukt"), 1) << LogCapture::Text();
  }
  log.Append(row(4));
  EXPECT_EQ(LogCapture::Count("printlog: schrijven lukt weer (0 regel(s) ontbreken)"), 1) << LogCapture::Text();
  auto rows = log.Recent("https://print.example.nl", "kassa@example.nl", 10);
  ASSERT_TRUE(rows);
  std::vector<std::int64_t> ids;
  for (const PrintLogEntry& e : *rows) ids.push_back(e.ID);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{4, 3, 2, 1}));
}

}  // namespace
}  // namespace qb
