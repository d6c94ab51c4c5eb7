// CSV records with a chosen separator, as the print log writes and reads them.
//
// Writing: a field is quoted when it holds the separator, a double quote, a
// carriage return or a line feed, when it begins with white space, or when it
// is exactly `\.`; inside quotes a double quote is doubled and line breaks
// stay as they are. Every record ends with one line feed.
//
// Reading: a record may hold any number of fields; a carriage return and
// line feed pair ends a line like a line feed alone; empty lines are skipped;
// a quoted field may span lines (a CR LF pair inside it reads as a line
// feed); white space at the start of a field stays part of it. A record with
// bad quoting is reported as such and reading goes on at the next line.
#pragma once

#include <cstddef>
#include <forward_list>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace qb::csv {

bool NeedsQuotes(std::string_view field, char sep);

// Appends one record (with its line feed) to out.
void AppendRecord(std::string& out, std::initializer_list<std::string_view> fields, char sep);

class Reader {
 public:
  Reader(std::string_view data, char sep) : data_(data), sep_(sep) {}

  enum class Outcome {
    kRecord,  // fields holds the record
    kBad,     // a record with bad quoting was skipped
    kEnd,     // no more records
  };
  // Reads the next record. The fields stay valid until the next call.
  Outcome Next(std::vector<std::string_view>& fields);

  // Where the next record begins.
  [[nodiscard]] std::size_t Offset() const { return pos_; }
  // Whether the last record read ended with a line feed (rather than at the
  // end of the data).
  [[nodiscard]] bool LastEndedWithLineFeed() const { return ended_with_lf_; }

 private:
  Outcome quoted(std::vector<std::string_view>& fields);

  std::string_view data_;
  char sep_;
  std::size_t pos_ = 0;
  bool ended_with_lf_ = false;
  // The quoted fields of the record, unescaped, where its views point: a
  // list keeps them in place as more come, and costs nothing while a
  // record has none.
  std::forward_list<std::string> unescaped_;
};

}  // namespace qb::csv
