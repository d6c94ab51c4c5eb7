#include "core/printers/state.h"

#include <gtest/gtest.h>

#include "core/printers/spooler.h"

namespace qb::printers {
namespace {

TEST(PrinterStateTest, WordsAndTexts) {
  for (auto s : {PrinterState::kOK, PrinterState::kOffline, PrinterState::kPaperOut, PrinterState::kPaperLow,
                 PrinterState::kCoverOpen, PrinterState::kError, PrinterState::kUnknown}) {
    // Each state must survive the trip to its word and back, so two states can't share a word.
    EXPECT_EQ(StateFromWord(StateWord(s)), s);
  }
  EXPECT_EQ(StateText(PrinterState::kPaperOut), "Papier op");
  EXPECT_EQ(StateText(PrinterState::kOK), "Klaar");
  // A word that isn't known gives kUnknown and no error.
  EXPECT_EQ(StateFromWord("vol"), PrinterState::kUnknown);
}

TEST(PrinterStateTest, ESCPOSAnswers) {
  // The bytes are read in order. In the last row 0x72 alone would mean paper out, as in the row
  // with 0x12 before it, but 0xff ends the reading first and the OK of 0x16 stands.
  const struct {
    std::string answer;
    PrinterState want;
  } rows[] = {
      {"", PrinterState::kUnknown},
      {"\x16\x12\x12", PrinterState::kOK},
      {"\x16", PrinterState::kOK},                 // only the printer status came
      {"\x1e\x12\x12", PrinterState::kOffline},    // offline, cause not told
      {"\x1e\x16\x72", PrinterState::kCoverOpen},  // cover open goes first
      {"\x1e\x32\x12", PrinterState::kPaperOut},   // stopped at the paper end
      {"\x16\x12\x72", PrinterState::kPaperOut},   // sensor: paper end
      {"\x1e\x52\x12", PrinterState::kError},
      {"\x16\x12\x1e", PrinterState::kPaperLow},
      {"ok\n", PrinterState::kUnknown},     // no status byte at all
      {"\x16\xff\x72", PrinterState::kOK},  // a broken second byte ends the reading
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.answer));
    EXPECT_EQ(escposState(row.answer), row.want);
  }
}

TEST(PrinterStateTest, CupsStateAndReasons) {
  // States 3, 4 and 5 are idle, processing and stopped in IPP. A stopped queue with low paper is
  // an error, since low paper doesn't explain the stop, while an open door does and also goes
  // before empty paper.
  const struct {
    int state;
    std::vector<std::string> reasons;
    PrinterState want;
  } rows[] = {
      {3, {"none"}, PrinterState::kOK},
      {4, {}, PrinterState::kOK},
      {3, {"media-low-report"}, PrinterState::kPaperLow},
      {3, {"media-empty-error"}, PrinterState::kPaperOut},
      {4, {"media-needed"}, PrinterState::kPaperOut},
      {3, {"offline-report"}, PrinterState::kOffline},
      {5, {"door-open-warning", "media-empty-error"}, PrinterState::kCoverOpen},
      {5, {"paused"}, PrinterState::kError},  // a disabled queue prints nothing
      {5, {"media-low-report"}, PrinterState::kError},
      {0, {}, PrinterState::kUnknown},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.reasons));
    EXPECT_EQ(cupsState(row.state, row.reasons), row.want);
  }
}

TEST(PrinterStateTest, WinspoolBits) {
  // An open cover wins over paper out when both bits are set, as in 0x400000 | 0x10. Activity bits
  // alone, 0x400 | 0x100, leave the printer OK.
  const struct {
    unsigned long status;
    unsigned long attributes;
    PrinterState want;
  } rows[] = {
      {0, 0x40, PrinterState::kOK},       {0x400 | 0x100, 0, PrinterState::kOK},  // printing, I/O active
      {0x10, 0, PrinterState::kPaperOut}, {0x400000 | 0x10, 0, PrinterState::kCoverOpen},
      {0x80, 0, PrinterState::kOffline},  {0, 0x400, PrinterState::kOffline},  // "use printer offline"
      {0x1, 0, PrinterState::kError},                                          // paused
      {0x8, 0, PrinterState::kError},                                          // paper jam
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.status);
    EXPECT_EQ(winspoolState(row.status, row.attributes), row.want);
  }
}

TEST(PrinterStateTest, TheHelpersQueueLines) {
  const SpoolerQueue kassa{"Kassa 1", PrinterState::kPaperOut};
  EXPECT_EQ(QueueLine(kassa), "paper_out Kassa 1\n");
  const auto queues = QueueLines("ok Bon\n" + QueueLine(kassa) + "\nzonder-naam\nvol Keuken\nok \nstuck Bar");
  ASSERT_EQ(queues.size(), 4U);
  EXPECT_EQ(queues[0].name, "Bon");
  EXPECT_EQ(queues[0].state, PrinterState::kOK);
  EXPECT_EQ(queues[1].name, "Kassa 1");
  EXPECT_EQ(queues[1].state, PrinterState::kPaperOut);
  EXPECT_EQ(queues[2].name, "Keuken");
  EXPECT_EQ(queues[2].state, PrinterState::kUnknown);  // a word it does not know
  EXPECT_EQ(queues[3].name, "Bar");                    // the last line without its line end
  EXPECT_TRUE(QueueLines("").empty());
}

}  // namespace
}  // namespace qb::printers
