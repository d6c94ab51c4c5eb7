/*
 * Tests the text helpers: durations, quoting and escaping, time stamps, UTF-8 repair and trimming.
 * Most are tables of input and exact output. Bytes outside ASCII are written as hex escapes, so
 * the expected UTF-8 can be read off byte by byte.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <chrono>

namespace qb {
namespace {

using namespace std::chrono_literals;

// From a minute up, smaller units are written even when zero: 3600s is 1h0m0s. Below a second the
// unit changes instead, so 1500us is 1.5ms. 135s + 10ms gives 2m15.01s, without trailing zeros.
TEST(TextTest, DurationShortForm) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  } cases[] = {
      {0s, "0s"},        {1s, "1s"},
      {32s, "32s"},      {59s, "59s"},
      {60s, "1m0s"},     {90s, "1m30s"},
      {3600s, "1h0m0s"}, {1500ms, "1.5s"},
      {250ms, "250ms"},  {1500us, "1.5ms"},
      {7ns, "7ns"},      {2us, "2\xC2\xB5s"},
      {-2s, "-2s"},      {135s + 10ms, "2m15.01s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatDuration(c.d), c.want);
  }
}

TEST(TextTest, Quote) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"", "\"\""},
      {"Kassa 1", "\"Kassa 1\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"r1\nr2\t\r", "\"r1\\nr2\\t\\r\""},
      {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
      {std::string(1, '\0'), "\"\\x00\""},
      {"Caf\xC3\xA9 \xE2\x82\xAC", "\"Caf\xC3\xA9 \xE2\x82\xAC\""},  // printable non-ASCII stays
      {"\xff", "\"\\xff\""},                                         // not UTF-8
      {"\xC2\x85", "\"\\u0085\""},                                   // C1 control
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

// Unlike Quote, this leaves quotes, backslashes and invalid bytes alone. Line breaks are escaped,
// U+2028 and U+2029 among them, so the result stays on one line, as the case that looks like a log
// entry shows.
TEST(TextTest, EscapeControlsLeavesOrdinaryTextAsItIs) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", ""},
      {"Bon \"Tafel 4\" C:\\kassa;=1+1 Caf\xC3\xA9 \xE2\x82\xAC",
       "Bon \"Tafel 4\" C:\\kassa;=1+1 Caf\xC3\xA9 \xE2\x82\xAC"},
      {"\xff\xC2", "\xff\xC2"},  // not UTF-8: unchanged
      {"sys:X\n2027/01/02 10:00:00 job 1 geprint", "sys:X\\n2027/01/02 10:00:00 job 1 geprint"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {std::string("\x1b[2J\x00\x7f", 6), "\\x1b[2J\\x00\\x7f"},
      {"\xC2\x85\xC2\x9b\xC2\xA0", "\\u0085\\u009b\xC2\xA0"},  // C1 controls; no-break space stays
      {"a\u2028b\u2029", "a\\u2028b\\u2029"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(EscapeControls(c.in), c.want);
  }
}

TEST(TextTest, RFC3339TrimsFractionAndWritesOffset) {
  // The clock fields are local time already; the offset of 3600 is only written behind them as
  // +01:00 and does not shift the hour.
  LocalTime t{2026, 12, 15, 6, 5, 9, 0, 3600};
  EXPECT_EQ(FormatRFC3339(t), "2026-12-15T06:05:09+01:00");
  t.nanos = 250'000'000;
  EXPECT_EQ(FormatRFC3339(t), "2026-12-15T06:05:09.25+01:00");
  t.nanos = 1;
  // This is -19800 seconds, which has to give -05:30: the sign goes in front once and the half
  // hour stays positive.
  t.utc_offset_seconds = -(5 * 3600 + 30 * 60);
  EXPECT_EQ(FormatRFC3339(t), "2026-12-15T06:05:09.000000001-05:30");
  t.nanos = 0;
  t.utc_offset_seconds = 0;
  EXPECT_EQ(FormatRFC3339(t), "2026-12-15T06:05:09Z");
  EXPECT_EQ(FormatLogStamp(t), "2026/12/15 06:05:09");
}

TEST(TextTest, LocalTimeRoundTripsThroughOffset) {
  auto now = std::chrono::system_clock::now();
  LocalTime t = ToLocalTime(now);
  EXPECT_GE(t.year, 2024);
  EXPECT_TRUE(t.month >= 1 && t.month <= 12);
  EXPECT_LT(t.nanos, 1'000'000'000);
  // RFC 3339 writes an offset in hours and minutes, with no place for seconds.
  EXPECT_EQ(t.utc_offset_seconds % 60, 0);
}

TEST(TextTest, SanitizeAndHex) {
  EXPECT_EQ(SanitizeUtf8("ok \xC3\xA9"), "ok \xC3\xA9");
  // The literal is split because a b straight after \xff would be read as another hex digit. The
  // C3 at the end begins a character that never comes, so it is replaced as well.
  EXPECT_EQ(SanitizeUtf8("a\xff"
                         "b\xC3"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  // ED A0 80 would be U+D800, which UTF-8 does not allow; each of the three bytes gets its own
  // replacement.
  EXPECT_EQ(SanitizeUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(HexLower(std::string("\x00\x0f\xa5\xff", 4)), "000fa5ff");
  EXPECT_EQ(TrimSpace("  \thttps://x/ \n"), "https://x/");
  // C2 A0 is a no-break space and E3 80 80 an ideographic one; both are trimmed as whole
  // characters.
  EXPECT_EQ(TrimSpace("\xC2\xA0https://x\xE3\x80\x80 \xC2\xA0"), "https://x");
  EXPECT_EQ(TrimSpace("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(TrimSpace("\xC2\xA0 \t"), "");
}

TEST(TextTest, ParseRFC3339) {
  using std::chrono::system_clock;
  // The cast is needed because the system clock's tick may be coarser than a nanosecond.
  const auto at = [](std::int64_t secs, std::int64_t nanos = 0) {
    return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
        std::chrono::seconds(secs) + std::chrono::nanoseconds(nanos)));
  };
  EXPECT_EQ(ParseRFC3339("2026-12-15T05:05:09Z"), at(1797311109));
  EXPECT_EQ(ParseRFC3339("2026-12-15T06:05:09+01:00"), at(1797311109));
  // 00:35:09 at -04:30 is 05:05:09 UTC, the same second as the two above, plus a quarter.
  EXPECT_EQ(ParseRFC3339("2026-12-15T00:35:09.25-04:30"), at(1797311109, 250000000));
  EXPECT_EQ(ParseRFC3339("2000-02-29T00:00:00Z"), at(951782400));
  // A signed 64-bit count of nanoseconds since 1970 runs out about a second later, at 23:47:16.
  EXPECT_TRUE(ParseRFC3339("2262-04-11T23:47:15Z"));
  for (const char* bad :
       {"", "0001-01-01T00:00:00Z", "2026-12-15 05:05:09Z", "2026-12-15T05:05:09", "2026-13-01T00:00:00Z",
        "2026-12-15T05:05:09.Z", "2026-12-15T05:05:09+0100", "2026-12-15T05:05:09Zx",
        // past the clock's end (found by fuzzing: the sum overflowed)
        "4052-12-15T14:02:11Z", "2262-04-12T00:00:00Z"}) {
    EXPECT_FALSE(ParseRFC3339(bad)) << bad;
  }
}

}  // namespace
}  // namespace qb
