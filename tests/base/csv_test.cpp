/*
 * Checks the CSV writer and reader against each other, both set to a semicolon as separator. The
 * quoting table compares the exact bytes of a one-field record, then reads the same field back
 * from between two others. The reading table feeds hand-written data to the reader and compares
 * both the records it yields and the number it refuses.
 */
#include "base/csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qb {
namespace {

std::string record(std::initializer_list<std::string_view> fields) {
  std::string out;
  csv::AppendRecord(out, fields, ';');
  return out;
}

struct Read {
  std::vector<std::vector<std::string>> records;
  int bad = 0;
};

// A bad record is counted and the loop goes on, so the tables can expect the record after a faulty
// one. The fields are copied into strings because the next call fills the same vector again.
Read readAll(std::string_view data) {
  Read out;
  csv::Reader reader(data, ';');
  std::vector<std::string_view> fields;
  for (;;) {
    auto got = reader.Next(fields);
    if (got == csv::Reader::Outcome::kEnd) break;
    if (got == csv::Reader::Outcome::kBad) {
      ++out.bad;
      continue;
    }
    out.records.emplace_back(fields.begin(), fields.end());
  }
  return out;
}

// Quotes are expected around a separator, quote, CR or LF, around leading white space (also
// non-ASCII) and around a field that is exactly \. but not around trailing space.
TEST(CsvTest, QuotingRules) {
  struct Case {
    std::string field;
    std::string written;
  };
  const Case cases[] = {
      {"", ""},
      {"gewoon", "gewoon"},
      {"a;b", "\"a;b\""},
      {"zeg \"hoi\"", "\"zeg \"\"hoi\"\"\""},
      {"regel\nregel", "\"regel\nregel\""},
      {"cr\rin", "\"cr\rin\""},
      {" spatie voor", "\" spatie voor\""},
      {"\ttab", "\"\ttab\""},
      {"\xC2\xA0no-break", "\"\xC2\xA0no-break\""},
      {"\xE3\x80\x80ideografisch", "\"\xE3\x80\x80ideografisch\""},
      {"spatie achter ", "spatie achter "},
      {"\\.", "\"\\.\""},
      {"\\.x", "\\.x"},
      {"a,b", "a,b"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(record({c.field}), c.written + "\n");
    // Each comes back unchanged, also between other fields.
    Read back = readAll(record({"x", c.field, "y"}));
    ASSERT_EQ(back.records.size(), 1U);
    EXPECT_EQ(back.records[0], (std::vector<std::string>{"x", c.field, "y"}));
  }
}

// Blank lines give no record, and the last record needs no line end.
TEST(CsvTest, ReadingRules) {
  struct Case {
    std::string data;
    std::vector<std::vector<std::string>> records;
    int bad;
  };
  const Case cases[] = {
      {"a;b\r\nc\n", {{"a", "b"}, {"c"}}, 0},
      {"\n\r\na\n\n", {{"a"}}, 0},
      {"a;;\n", {{"a", "", ""}}, 0},
      {" a; b\n", {{" a", " b"}}, 0},
      {"\"x\ny\";z\nq", {{"x\ny", "z"}, {"q"}}, 0},
      {"\"x\r\ny\"\n", {{"x\ny"}}, 0},             // a CR LF inside quotes reads as LF
      {"a\"b;c\nok\n", {{"ok"}}, 1},               // a quote inside a bare field
      {"\"a\"b;c\nok\n", {{"ok"}}, 1},             // text after a closing quote
      {"ok\n\"open;\nnever closed", {{"ok"}}, 1},  // the data ends inside quotes
      {"a\rb\n", {{"a\rb"}}, 0},                   // a lone CR stays
      {"last\r", {{"last"}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    Read got = readAll(c.data);
    EXPECT_EQ(got.records, c.records);
    EXPECT_EQ(got.bad, c.bad);
  }
}

}  // namespace
}  // namespace qb
