// The book of printer states: what a listing and a probe round leave in it,
// and that no printer is asked while it prints.
#include "core/agent/printer_states.h"
#include "core/agent/support_report.h"
#include "support/result_matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace qb {
namespace {

using namespace std::chrono_literals;
using test::IsOk;

const std::vector<PrinterInfo> kLocal = {{.Key = "net:10.0.0.5:9100", .Name = "Keuken", .Type = "network"},
                                         {.Key = "net:10.0.0.6:9100", .Name = "Bar", .Type = "network"},
                                         {.Key = "sys:Bon", .Name = "Bon", .Type = "system"}};

PrinterState stateOf(const PrinterStateBook& book, const std::string& key) {
  for (const PrinterStateEntry& e : book.Entries()) {
    if (e.Key == key) return e.State;
  }
  return PrinterState::kUnknown;
}

TEST(PrinterStateBookTest, ListingsAndProbes) {
  auto book = std::make_shared<PrinterStateBook>();
  book->Listed(kLocal, {{"sys:Bon", PrinterState::kPaperOut}, {"sys:Weg", PrinterState::kOK}});
  std::vector<std::string> asked;
  book->ProbeNetwork([&](const std::string& key, bool) {
    asked.push_back(key);
    return key == "net:10.0.0.5:9100" ? PrinterState::kCoverOpen : PrinterState::kOK;
  });
  EXPECT_THAT(asked, ::testing::ElementsAre("net:10.0.0.5:9100", "net:10.0.0.6:9100"));
  auto entries = book->Entries();
  ASSERT_EQ(entries.size(), 3U);  // a queue that is not listed is not kept
  EXPECT_EQ(stateOf(*book, "sys:Bon"), PrinterState::kPaperOut);
  EXPECT_EQ(stateOf(*book, "net:10.0.0.5:9100"), PrinterState::kCoverOpen);
  const auto since = entries[2].Since;

  // The same state keeps its time; a new one starts a new time.
  std::this_thread::sleep_for(5ms);
  book->Listed(kLocal, {{"sys:Bon", PrinterState::kPaperOut}});
  EXPECT_EQ(book->Entries()[2].Since, since);
  book->Listed(kLocal, {{"sys:Bon", PrinterState::kOK}});
  EXPECT_GT(book->Entries()[2].Since, since);

  // A printer that leaves the list is forgotten.
  book->Listed({kLocal[2]}, {{"sys:Bon", PrinterState::kOK}});
  ASSERT_EQ(book->Entries().size(), 1U);

  // The JSON form reads back.
  auto decoded = DecodePrinterStates(json::Compact(ToJSON(entries)));
  ASSERT_THAT(decoded, IsOk());
  ASSERT_EQ(decoded->size(), 3U);
  EXPECT_EQ((*decoded)[0].State, PrinterState::kCoverOpen);
  EXPECT_EQ((*decoded)[2].Key, "sys:Bon");
  EXPECT_EQ(json::Compact(ToJSON(*decoded)), json::Compact(ToJSON(entries)));
  EXPECT_THAT(json::Compact(ToJSON(entries)), ::testing::HasSubstr(R"("state":"paper_out","text":"Papier op")"));
}

TEST(PrinterStateBookTest, APrinterIsNotAskedWhileItPrints) {
  auto book = std::make_shared<PrinterStateBook>();
  book->Listed(kLocal, {});
  book->ProbeNetwork([](const std::string&, bool) { return PrinterState::kPaperLow; });
  std::vector<std::string> asked;
  {
    PrinterStateBook::Printing printing(book, "net:10.0.0.5:9100");
    book->ProbeNetwork([&](const std::string& key, bool) {
      asked.push_back(key);
      return PrinterState::kOffline;
    });
  }
  EXPECT_THAT(asked, ::testing::ElementsAre("net:10.0.0.6:9100"));
  EXPECT_EQ(stateOf(*book, "net:10.0.0.5:9100"), PrinterState::kPaperLow);  // the earlier reading stays
  EXPECT_EQ(stateOf(*book, "net:10.0.0.6:9100"), PrinterState::kOffline);

  // Nor while jobs wait for it.
  asked.clear();
  book->ProbeNetwork(
      [&](const std::string& key, bool) {
        asked.push_back(key);
        return PrinterState::kOK;
      },
      [](const std::string& key) { return key == "net:10.0.0.6:9100"; });
  EXPECT_THAT(asked, ::testing::ElementsAre("net:10.0.0.5:9100"));
}

// A printer that was asked and did not answer is from then on only
// connected to; one that answers, or could not be reached, is asked again.
TEST(PrinterStateBookTest, ADeviceThatDoesNotAnswerIsAskedOnce) {
  auto book = std::make_shared<PrinterStateBook>();
  book->Listed({kLocal[0], kLocal[1], {.Key = "net:10.0.0.7:9100", .Name = "Uit", .Type = "network"}}, {});
  std::vector<std::string> asked;
  const auto round = [&] {
    book->ProbeNetwork([&](const std::string& key, bool ask) {
      asked.push_back(key + (ask ? " ?" : " -"));
      if (key == "net:10.0.0.5:9100") return PrinterState::kOK;
      if (key == "net:10.0.0.6:9100") return PrinterState::kUnknown;
      return PrinterState::kOffline;
    });
  };
  round();
  round();
  round();
  EXPECT_THAT(asked, ::testing::ElementsAre("net:10.0.0.5:9100 ?", "net:10.0.0.6:9100 ?", "net:10.0.0.7:9100 ?",
                                            "net:10.0.0.5:9100 ?", "net:10.0.0.6:9100 -", "net:10.0.0.7:9100 ?",
                                            "net:10.0.0.5:9100 ?", "net:10.0.0.6:9100 -", "net:10.0.0.7:9100 ?"));
}

// A job for a printer that is being asked starts once the question ends.
TEST(PrinterStateBookTest, PrintingWaitsForARunningProbe) {
  auto book = std::make_shared<PrinterStateBook>();
  book->Listed({kLocal[0]}, {});
  std::promise<void> asking;
  std::promise<void> answer;
  std::thread round([&] {
    book->ProbeNetwork([&](const std::string&, bool) {
      asking.set_value();
      answer.get_future().wait();
      return PrinterState::kOK;
    });
  });
  asking.get_future().wait();
  std::atomic<bool> started{false};
  std::thread job([&] {
    PrinterStateBook::Printing printing(book, kLocal[0].Key);
    started = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(started);
  answer.set_value();
  job.join();
  round.join();
  EXPECT_TRUE(started);
}

// The support report names each printer's state, "Onbekend" where none
// was read, and the jobs that wait for it.
TEST(PrinterStateBookTest, TheSupportReportShowsTheStates) {
  SupportFacts facts;
  facts.status.Local = kLocal;
  facts.states = {{"net:10.0.0.5:9100", PrinterState::kPaperOut, std::chrono::system_clock::now()},
                  {"sys:Bon", PrinterState::kOK, std::chrono::system_clock::now()}};
  facts.status.Queues = {{"net:10.0.0.6:9100", 3, std::chrono::system_clock::now()}};
  const std::string report = SupportReport(facts);
  for (const std::string line : {"  Keuken  net:10.0.0.5:9100  (netwerk)  nog geen ID  Papier op (sinds ",
                                 "  Bar  net:10.0.0.6:9100  (netwerk)  nog geen ID  Onbekend  3 wachtend (sinds ",
                                 "  Bon  sys:Bon  (systeem)  nog geen ID  Klaar (sinds "}) {
    EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
  }
}

}  // namespace
}  // namespace qb
