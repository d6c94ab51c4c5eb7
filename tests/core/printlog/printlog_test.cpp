#include "core/printlog/printlog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "base/text.h"
#include "support/log_capture.h"
#include "support/scratch.h"

namespace qb {
namespace {

using test::LogCapture;
using test::ReadAll;
using test::ScratchDir;

constexpr std::string_view kBom = "\xEF\xBB\xBF";
const std::string kHeader = std::string(kBom) + kPrintLogHeader + "\n";

std::chrono::system_clock::time_point localAt(int y, int mo, int d, int h, int mi, int s) {
  LocalTime t;
  t.year = y;
  t.month = mo;
  t.day = d;
  t.hour = h;
  t.minute = mi;
  t.second = s;
  return FromLocalTime(t).value();
}

PrintLogEntry entry(std::int64_t id, std::string title = "Bon", std::string server = "https://print.example.nl",
                    std::string email = "kassa@example.nl") {
  return PrintLogEntry{.ID = id,
                       .Title = std::move(title),
                       .Printer = "Bonprinter",
                       .Bytes = 120,
                       .Copies = 1,
                       .OK = true,
                       .Error = "",
                       .At = localAt(2025, 3, 7, 14, 5, 9),
                       .UserEmail = std::move(email),
                       .Team = "Winkel",
                       .Server = std::move(server)};
}

void writeRaw(const std::filesystem::path& p, const std::string& data, std::ios::openmode mode = std::ios::trunc) {
  std::ofstream out(p, std::ios::binary | std::ios::out | mode);
  out << data;
}

class PrintLogTest : public ::testing::Test {
 protected:
  std::string path() const { return dir_.Text("logs/print-log.csv"); }
  std::filesystem::path file() const { return os::Path(path()); }

  LogCapture capture_;
  ScratchDir dir_;
};

TEST_F(PrintLogTest, FirstAppendCreatesFolderMarkAndHeader) {
  PrintLog log(path());
  EXPECT_FALSE(log.Recent("https://print.example.nl", "kassa@example.nl", 50));
  PrintLogEntry failed = entry(7, "Bon 7");
  failed.OK = false;
  failed.Copies = 3;
  failed.Error = "verbinden met 10.0.0.9:9100: geweigerd";
  log.Append(failed);
  log.Append(entry(8, "Bon 8"));
  EXPECT_EQ(
      ReadAll(file()),
      kHeader +
          "2025-03-07 14:05:09;7;Bon 7;Bonprinter;120;3;mislukt;verbinden met 10.0.0.9:9100: geweigerd;"
          "kassa@example.nl;Winkel;https://print.example.nl\n"
          "2025-03-07 14:05:09;8;Bon 8;Bonprinter;120;1;geprint;;kassa@example.nl;Winkel;https://print.example.nl\n");

  auto recent = log.Recent("https://print.example.nl", "kassa@example.nl", 50);
  ASSERT_TRUE(recent);
  ASSERT_EQ(recent->size(), 2U);
  EXPECT_EQ((*recent)[0], entry(8, "Bon 8"));
  EXPECT_EQ((*recent)[1], failed);
  EXPECT_EQ(json::Compact(ToJSON((*recent)[0])),
            R"({"id":8,"title":"Bon 8","printer":"Bonprinter","bytes":120,"copies":1,"ok":true,"at":")" +
                FormatRFC3339(localAt(2025, 3, 7, 14, 5, 9)) +
                R"(","user_email":"kassa@example.nl","team":"Winkel","server":"https://print.example.nl"})");
  EXPECT_NE(json::Compact(ToJSON((*recent)[1])).find(R"("ok":false,"error":"verbinden met 10.0.0.9:9100: geweigerd")"),
            std::string::npos);
}

// A start cut off between making the file and writing its first row leaves
// it empty; the next row still comes with the header.
TEST_F(PrintLogTest, AnEmptyFileGetsTheHeaderToo) {
  std::filesystem::create_directories(file().parent_path());
  writeRaw(file(), "");
  PrintLog log(path());
  log.Append(entry(9, "Bon 9"));
  EXPECT_TRUE(ReadAll(file()).starts_with(kHeader + "2025-03-07 14:05:09;9;Bon 9;")) << ReadAll(file());
}

// An address with a password is written and shown without it; rows written
// with the password before still belong to that server.
TEST_F(PrintLogTest, TheServerIsKeptWithoutItsPassword) {
  const std::string server = "https://kassa:geheim@print.example.nl";
  std::filesystem::create_directories(file().parent_path());
  writeRaw(file(), kHeader + "2025-03-07 14:05:09;1;Oud;Bon;1;1;geprint;;kassa@example.nl;Winkel;" + server + "\n");
  PrintLog log(path());
  log.Append(entry(2, "Nieuw", server));
  EXPECT_TRUE(
      ReadAll(file()).ends_with(";Nieuw;Bonprinter;120;1;geprint;;kassa@example.nl;Winkel;"
                                "https://kassa:***@print.example.nl\n"));
  auto recent = log.Recent(server, "kassa@example.nl", 50);
  ASSERT_TRUE(recent);
  ASSERT_EQ(recent->size(), 2U);
  for (const PrintLogEntry& e : *recent) EXPECT_EQ(e.Server, "https://kassa:***@print.example.nl");
  EXPECT_TRUE(log.PrintedSince(server, "kassa@example.nl", 1, 1, localAt(2025, 3, 7, 0, 0, 0)));
  EXPECT_TRUE(log.PrintedSince(server, "kassa@example.nl", 2, 120, localAt(2025, 3, 7, 0, 0, 0)));
}

TEST_F(PrintLogTest, TextsWithSeparatorsAndQuotesRoundTrip) {
  PrintLog log(path());
  const std::string titles[] = {"Tafel 4; 2 personen", "Zeg \"kaas\"", " voorloopspatie",
                                "twee\nregels",        "\\.",          "caf\xC3\xA9 \xE2\x82\xAC"};
  std::int64_t id = 1;
  for (const std::string& t : titles) log.Append(entry(id++, t));
  auto recent = PrintLog(path()).Recent("https://print.example.nl", "kassa@example.nl", 50);
  ASSERT_TRUE(recent);
  ASSERT_EQ(recent->size(), std::size(titles));
  for (std::size_t i = 0; i < std::size(titles); ++i) EXPECT_EQ((*recent)[std::size(titles) - 1 - i].Title, titles[i]);
}

TEST_F(PrintLogTest, FormulasAreDefusedInTheFileAndReadBackAsSent) {
  PrintLog log(path());
  struct Case {
    std::string title;
    std::string field;  // as the file holds it
  } cases[] = {
      {"=HYPERLINK(\"http://x.example\",\"klik\")", "\"'=HYPERLINK(\"\"http://x.example\"\",\"\"klik\"\")\""},
      {"+31 20 123", "'+31 20 123"},
      {"-5 korting", "'-5 korting"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tcmd", "'\tcmd"},
      {"\rcmd", "\"'\rcmd\""},
      {"'=al met apostrof", "''=al met apostrof"},
      {"'gewoon", "'gewoon"},
      {"Tafel = 4", "Tafel = 4"},
  };
  std::int64_t id = 1;
  for (const Case& c : cases) log.Append(entry(id++, c.title));
  // A negative id and an account that begins with a sign come back too.
  PrintLogEntry odd = entry(-7, "Bon", "https://print.example.nl", "+kassa@example.nl");
  odd.Error = "-fout";
  log.Append(odd);

  const std::string text = ReadAll(file());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_NE(text.find(";" + c.field + ";Bonprinter;"), std::string::npos) << text;
  }
  EXPECT_NE(text.find(";'-7;Bon;Bonprinter;120;1;geprint;'-fout;'+kassa@example.nl;"), std::string::npos) << text;

  auto recent = PrintLog(path()).Recent("https://print.example.nl", "kassa@example.nl", 50);
  ASSERT_TRUE(recent);
  ASSERT_EQ(recent->size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ((*recent)[std::size(cases) - 1 - i].Title, cases[i].title);
  auto signed_account = log.Recent("https://print.example.nl", "+kassa@example.nl", 50);
  ASSERT_TRUE(signed_account);
  ASSERT_EQ(signed_account->size(), 1U);
  EXPECT_EQ(signed_account->front().ID, -7);
  EXPECT_EQ(signed_account->front().Error, "-fout");
}

TEST_F(PrintLogTest, OnlyThisServerAndAccountNewestFirstAndBounded) {
  PrintLog log(path());
  for (int i = 1; i <= 120; ++i) {
    log.Append(entry(i));
    log.Append(entry(1000 + i, "ander", "https://ander.example.nl"));
    log.Append(entry(2000 + i, "ander", "https://print.example.nl", "baas@example.nl"));
  }
  auto recent = log.Recent("https://print.example.nl", "kassa@example.nl", 50);
  ASSERT_TRUE(recent);
  ASSERT_EQ(recent->size(), 50U);
  for (int i = 0; i < 50; ++i) EXPECT_EQ((*recent)[static_cast<std::size_t>(i)].ID, 120 - i);
  // An existing file without a matching row gives an empty list.
  auto none = log.Recent("https://print.example.nl", "niemand@example.nl", 50);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(PrintLogTest, RowsOutOfFormatAreSkippedAndBadValuesReadAsZero) {
  std::filesystem::create_directories(file().parent_path());
  const std::string tail = ";kassa@example.nl;Winkel;https://print.example.nl\n";
  writeRaw(file(), kHeader +                                                                    // the header
                       "tijd;job;titel;printer;bytes;aantal;status;fout;account;team;server\n"  // a header without mark
                       "2025-03-07 14:05:09;1;te kort;Bonprinter\n"                             // fewer fields
                       "2025-03-07 14:05:09;2;kap\"ot;P;1;1;geprint;" +
                       tail +                                                // bad quoting
                       "gisteren;x3;Bon;P;veel;-2;GEPRINT;" + tail +         // values that don't read
                       "2025-02-30 10:00:00;+4;Bon;P;5;1;geprint;" + tail +  // no such day
                       "2025-03-07 14:05:09;5;Bon;P;5;1;geprint;" + tail.substr(0, tail.size() - 1) + ";extra\n");
  auto recent = PrintLog(path()).Recent("https://print.example.nl", "kassa@example.nl", 50);
  ASSERT_TRUE(recent);
  ASSERT_EQ(recent->size(), 3U);
  EXPECT_EQ((*recent)[0].ID, 5);
  EXPECT_EQ((*recent)[1].ID, 4);
  EXPECT_FALSE((*recent)[1].At);
  const PrintLogEntry& odd = (*recent)[2];
  EXPECT_EQ(odd.ID, 0);
  EXPECT_EQ(odd.Bytes, 0);
  EXPECT_EQ(odd.Copies, -2);
  EXPECT_FALSE(odd.OK);
  EXPECT_FALSE(odd.At);
  EXPECT_NE(json::Compact(ToJSON(odd)).find(R"("at":"0001-01-01T00:00:00Z")"), std::string::npos);
}

TEST_F(PrintLogTest, RotatesOnlyAboveTwentyMebibytes) {
  std::filesystem::create_directories(file().parent_path());
  PrintLog log(path());
  const std::string rotated = dir_.Text("logs/print-log.1.csv");
  writeRaw(os::Path(rotated), "oud\n");
  std::string big =
      kHeader + "2025-03-07 14:05:09;1;Bon;P;5;1;geprint;;kassa@example.nl;Winkel;https://print.example.nl\n";
  big.resize(PrintLog::kRotateAbove, 'x');
  writeRaw(file(), big);

  log.Append(entry(2));  // exactly 20 MiB: no rotation
  EXPECT_EQ(ReadAll(os::Path(rotated)), "oud\n");
  EXPECT_GT(std::filesystem::file_size(file()), PrintLog::kRotateAbove);

  log.Append(entry(3));  // now larger: rotated, replacing the older copy
  EXPECT_EQ(std::filesystem::file_size(os::Path(rotated)), big.size() + ReadAll(file()).size() - kHeader.size());
  EXPECT_EQ(ReadAll(file()).substr(0, kHeader.size()), kHeader);
  auto recent = log.Recent("https://print.example.nl", "kassa@example.nl", 50);
  ASSERT_TRUE(recent);
  ASSERT_EQ(recent->size(), 1U);
  EXPECT_EQ((*recent)[0].ID, 3);
  EXPECT_EQ(log.RotatedPath(), rotated);
  EXPECT_EQ(PrintLog("p/log").RotatedPath(), "p/log.1.csv");
}

TEST_F(PrintLogTest, RowsThatCannotBeWrittenWaitAndAreWrittenInOrderLater) {
  // The folder is a file; then the file is a folder.
  for (const std::string blocker : {"logs", "logs/print-log.csv"}) {
    SCOPED_TRACE(blocker);
    ScratchDir dir;
    std::filesystem::create_directories(dir.path() / "logs");
    if (blocker == "logs") {
      std::filesystem::remove(dir.path() / "logs");
      writeRaw(dir.path() / "logs", "een bestand, geen map");
    } else {
      std::filesystem::create_directories(dir.path() / "logs" / "print-log.csv");
    }
    LogCapture::Clear();
    PrintLog log(dir.Text("logs/print-log.csv"));
    for (int id = 1; id <= 3; ++id) log.Append(entry(id));
    // Once for the stretch, not once per job.
    EXPECT_EQ(LogCapture::Count("printlog: "), 1) << LogCapture::Text();
    EXPECT_EQ(LogCapture::Count("regels wachten tot schrijven weer lukt"), 1) << LogCapture::Text();
    EXPECT_FALSE(log.Recent("https://print.example.nl", "kassa@example.nl", 50));

    std::filesystem::remove_all(dir.path() / blocker);
    log.Append(entry(4));
    EXPECT_EQ(LogCapture::Count("printlog: schrijven lukt weer (0 regel(s) ontbreken)"), 1) << LogCapture::Text();
    log.Append(entry(5));
    EXPECT_EQ(LogCapture::Count("printlog: "), 2);
    auto rows = log.Recent("https://print.example.nl", "kassa@example.nl", 50);
    ASSERT_TRUE(rows);
    std::vector<std::int64_t> ids;
    for (const PrintLogEntry& e : *rows) ids.push_back(e.ID);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{5, 4, 3, 2, 1}));
    EXPECT_EQ(ReadAll(dir.path() / "logs" / "print-log.csv").find(kHeader), 0U);
  }
}

TEST_F(PrintLogTest, AtMostABoundOfRowsWaitAndTheOldestGo) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.path() / "logs" / "print-log.csv");
  LogCapture::Clear();
  PrintLog log(dir.Text("logs/print-log.csv"));
  const auto waiting = static_cast<std::int64_t>(PrintLog::kWaitingRows);
  for (std::int64_t id = 1; id <= waiting + 2; ++id) log.Append(entry(id));
  std::filesystem::remove_all(dir.path() / "logs" / "print-log.csv");
  log.Append(entry(waiting + 3));
  EXPECT_EQ(LogCapture::Count("printlog: schrijven lukt weer (2 regel(s) ontbreken)"), 1) << LogCapture::Text();
  auto rows = log.Recent("https://print.example.nl", "kassa@example.nl", static_cast<int>(waiting) + 10);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), PrintLog::kWaitingRows + 1);
  EXPECT_EQ(rows->front().ID, waiting + 3);
  EXPECT_EQ(rows->back().ID, 3);
}

// Reading on from where the last call stopped gives what a full read gives,
// whatever happens to the file between two calls.
// Rows of several kilobytes, with line feeds, quotes and separators, so
// that records begin in one chunk of the reading and end in another.
TEST_F(PrintLogTest, RowsAcrossTheReadingsChunksReadWhole) {
  std::mt19937 rng(11);
  PrintLog log(path());
  PrintLog reader(path());  // reads on after each batch
  std::vector<PrintLogEntry> written;
  const auto expectAll = [&written](PrintLog& l) {
    auto got = l.Recent("https://print.example.nl", "kassa@example.nl", 1000);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), written.size());
    for (std::size_t i = 0; i < written.size(); ++i) EXPECT_EQ((*got)[i], written[written.size() - 1 - i]) << i;
  };
  for (std::int64_t id = 1; id <= 120; ++id) {
    std::string title(300 + rng() % 6000, 'x');
    for (int k = 0; k < 8; ++k) title[rng() % title.size()] = "\n\";;"[k % 3];
    written.push_back(entry(id, title));
    log.Append(written.back());
    if (id % 40 == 0) expectAll(reader);
  }
  ASSERT_GT(std::filesystem::file_size(file()), 4 * printlog::kChunkBytes);
  PrintLog fresh(path());
  expectAll(fresh);
  const auto since = localAt(2025, 3, 7, 14, 0, 0);
  for (std::int64_t id : {1, 60, 120})
    EXPECT_TRUE(fresh.PrintedSince("https://print.example.nl", "kassa@example.nl", id, 120, since));
  EXPECT_FALSE(fresh.PrintedSince("https://print.example.nl", "kassa@example.nl", 121, 120, since));
}

TEST_F(PrintLogTest, ReadingOnMatchesAFullRead) {
  std::mt19937 rng(7);
  const std::string servers[] = {"https://print.example.nl", "https://ander.example.nl"};
  const std::string emails[] = {"kassa@example.nl", "baas@example.nl"};
  const std::string titles[] = {"Bon", "a;b", "zeg \"x\"", "twee\nregels", " spatie", "\\."};
  auto randomEntry = [&](std::int64_t id) {
    PrintLogEntry e = entry(id, titles[rng() % std::size(titles)], servers[rng() % 2], emails[rng() % 2]);
    e.OK = rng() % 3 != 0;
    if (!e.OK) e.Error = "kapot; \"echt\"";
    return e;
  };
  PrintLog cached(path());
  std::int64_t next = 1;
  auto append = [&](int n) {
    for (int i = 0; i < n; ++i) cached.Append(randomEntry(next++));
  };
  // One reader per query, each keeping what it learned across the changes
  // below, as a running agent's print log does for its one query.
  std::map<std::string, std::unique_ptr<PrintLog>> readers;
  auto check = [&](const std::string& step) {
    SCOPED_TRACE(step);
    for (int max : {1, 7, 50}) {
      for (const std::string& s : servers) {
        for (const std::string& e : emails) {
          auto& reader = readers[s + " " + e + " " + std::to_string(max)];
          if (!reader) reader = std::make_unique<PrintLog>(path());
          for (int again = 0; again < 2; ++again) {
            auto fresh = PrintLog(path()).Recent(s, e, max);
            auto got = reader->Recent(s, e, max);
            ASSERT_EQ(got.has_value(), fresh.has_value());
            if (got) {
              EXPECT_EQ(*got, *fresh) << s << " " << e << " " << max;
            }
          }
        }
      }
    }
  };

  check("missing");
  append(30);
  check("created");
  append(5);
  check("appended");
  // Another writer's row, in two halves.
  const std::string row =
      "2025-03-07 14:05:09;999;Half;P;1;1;geprint;;kassa@example.nl;Winkel;https://print.example.nl\n";
  writeRaw(file(), row.substr(0, 40), std::ios::app);
  check("half a row");
  writeRaw(file(), row.substr(40), std::ios::app);
  check("the rest of the row");
  writeRaw(file(), "\"open quote;\n", std::ios::app);
  check("an open quote");
  writeRaw(file(), "still open\";x\n", std::ios::app);
  append(3);
  check("closed again");

  std::filesystem::rename(file(), os::Path(cached.RotatedPath()));
  append(4);
  check("rotated");

  const std::string content = ReadAll(file());
  std::filesystem::resize_file(file(), content.size() / 2);
  check("truncated");
  append(2);
  check("appended after truncation");

  // Replaced by a file of the same size: a new file renamed over it, then
  // the same bytes rewritten in place with other rows.
  std::string same = ReadAll(file());
  for (char& c : same) {
    if (c == 'k') c = 'b';  // kassa@ -> bassa@
  }
  writeRaw(dir_.path() / "nieuw.csv", same);
  std::filesystem::rename(dir_.path() / "nieuw.csv", file());
  check("replaced by a renamed file");
  for (char& c : same) {
    if (c == 'b') c = 'k';
  }
  writeRaw(file(), same);
  check("rewritten in place");
  // Rewritten in place and longer: the same file, grown, other bytes.
  for (char& c : same) {
    if (c == 'k') c = 'b';
  }
  writeRaw(file(), same + row);
  check("rewritten in place, longer");
  std::filesystem::remove(file());
  check("removed");
  append(3);
  check("created again");
}

TEST_F(PrintLogTest, PrintedSinceKnowsPrintedJobsOfTheWindowAcrossAppendsAndRotation) {
  const auto at = localAt(2025, 3, 7, 14, 5, 9);
  const auto since = at - std::chrono::hours(24);
  const std::string server = "https://print.example.nl";
  const std::string email = "kassa@example.nl";
  PrintLog log(path());
  EXPECT_FALSE(log.PrintedSince(server, email, 1, 120, since));  // no file yet

  PrintLogEntry failed = entry(2);
  failed.OK = false;
  failed.Error = "papier op";
  PrintLogEntry old = entry(3);
  old.At = since - std::chrono::seconds(1);
  log.Append(entry(1));
  log.Append(failed);
  log.Append(old);
  log.Append(entry(4, "Bon", "https://ander.example.nl"));
  log.Append(entry(5, "Bon", server, "bar@example.nl"));
  const struct {
    std::int64_t id;
    std::string server, email;
    bool printed;
    std::int64_t bytes = 120;
  } cases[] = {
      {1, server, email, true},  {2, server, email, false},  // failed: print again
      {3, server, email, false},                             // before the window
      {4, server, email, false}, {4, "https://ander.example.nl", email, true},
      {5, server, email, false}, {5, server, "bar@example.nl", true},
      {6, server, email, false}, {1, server, email, false, 121},  // the same id for other content: another job
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " " + c.server + " " + c.email + " " + std::to_string(c.bytes));
    EXPECT_EQ(log.PrintedSince(c.server, c.email, c.id, c.bytes, since), c.printed);
  }

  // Read on: a row appended later counts, also one the failure came before.
  log.Append(entry(2));
  EXPECT_TRUE(log.PrintedSince(server, email, 2, 120, since));

  // Rotated away, the rows still count; a fresh reader finds them too.
  std::filesystem::rename(file(), os::Path(log.RotatedPath()));
  log.Append(entry(7));
  EXPECT_TRUE(log.PrintedSince(server, email, 1, 120, since));
  EXPECT_TRUE(log.PrintedSince(server, email, 7, 120, since));
  PrintLog fresh(path());
  EXPECT_TRUE(fresh.PrintedSince(server, email, 2, 120, since));
  EXPECT_TRUE(fresh.PrintedSince(server, email, 7, 120, since));
  // Once the window has moved past them, they are forgotten.
  EXPECT_FALSE(fresh.PrintedSince(server, email, 7, 120, at + std::chrono::seconds(1)));
}

}  // namespace
}  // namespace qb
