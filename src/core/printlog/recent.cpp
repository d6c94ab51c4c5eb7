// Reading the newest rows of one server and account back from the print log.
#include <algorithm>
#include <charconv>

#include "base/csv.h"
#include "base/text.h"
#include "core/paths/folder_trust.h"
#include "core/printlog/printlog.h"

namespace qb {
namespace {

constexpr char kSep = ';';
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Room for the fields of a row as rows are written (kPrintLogHeader), so
// that reading one does not grow the list field by field.
std::vector<std::string_view> rowFields() {
  std::vector<std::string_view> fields;
  fields.reserve(11);
  return fields;
}

// The print log opened for reading, where no link has come into its path
// (trust::CheckBeforeOpen: the system's agent).
Result<std::unique_ptr<os::ReadableFile>> openLog(printlog::Files& files, const std::string& path) {
  if (auto free = trust::CheckBeforeOpen(path); !free) return Fail(free.error());
  return files.OpenRead(os::Path(path));
}

// The caller makes sure that s reaches to at + 1; out is left alone when either character is no
// digit.
bool twoDigits(std::string_view s, std::size_t at, int& out) {
  const char a = s[at];
  const char b = s[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return false;
  out = (a - '0') * 10 + (b - '0');
  return true;
}

// 2000 is a leap year, 2100 is not.
bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// month indexes the table and must lie in 1 to 12; read() tests the month before it asks for the
// days.
int daysIn(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leapYear(year) ? 29 : kDays[month - 1];
}

// Row times ("2025-03-07 14:05:09", local time). The zone's rules are asked
// once per hour of the log, not once per row: asking them is costly.
class RowTimes {
 public:
  std::optional<std::chrono::system_clock::time_point> read(std::string_view s) {
    // The fixed length and separators come first, so that the digit reads below cannot run past
    // the end.
    if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':') return {};
    int hi = 0;
    int lo = 0;
    LocalTime t;
    if (!twoDigits(s, 0, hi) || !twoDigits(s, 2, lo)) return {};
    t.year = hi * 100 + lo;
    if (!twoDigits(s, 5, t.month) || !twoDigits(s, 8, t.day) || !twoDigits(s, 11, t.hour) ||
        !twoDigits(s, 14, t.minute) || !twoDigits(s, 17, t.second)) {
      return {};
    }
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > daysIn(t.month, t.year) || t.hour > 23 || t.minute > 59 ||
        t.second > 59) {
      return {};
    }
    // Moments the clock cannot hold read as the zero point.
    if (t.year < 1700 || t.year > 2200) return {};
    // The first 13 characters, such as "2025-03-07 14", are the key of the remembered hour.
    const std::string_view hour = s.substr(0, 13);
    if (hour != hour_) {
      LocalTime h = t;
      h.minute = 0;
      h.second = 0;
      // An hour that cannot be converted is remembered as well, so its other rows give nullopt
      // without asking again.
      hour_start_ = FromLocalTime(h);
      hour_ = std::string(hour);
    }
    if (!hour_start_) return {};
    // 14:05:09 is the start of 14:00 plus 5 * 60 + 9 = 309 seconds.
    return *hour_start_ + std::chrono::seconds(t.minute * 60 + t.second);
  }

 private:
  std::string hour_;
  std::optional<std::chrono::system_clock::time_point> hour_start_;
};

// A whole decimal number with an optional sign; 0 when it is not one.
std::int64_t readInt(std::string_view s) {
  // from_chars takes a minus but no plus, so the plus is removed here. A second sign is refused,
  // or "+-5" would read as -5.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) return 0;
  }
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Text after the digits, as in "12x", and a number too large for 64 bits both give 0.
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return v;
}

// The server of a row as rows are written now: rows written before the
// password of an address was left out still count, without it.
std::string rowServer(std::string_view field) {
  return field.find('@') == std::string_view::npos ? std::string(field) : RedactURL(field);
}

// Whether a row's server field names server, as rowServer reads it (a copy
// only where the field has a password to leave out).
bool rowOfServer(std::string_view field, std::string_view server) {
  return field.find('@') == std::string_view::npos ? field == server : RedactURL(field) == server;
}

// server is the caller's address without its password.
bool isRowOf(const std::vector<std::string_view>& f, std::string_view server, std::string_view email) {
  return f.size() >= 11 && printlog::Unguard(f[8]) == email && rowOfServer(printlog::Unguard(f[10]), server) &&
         f[0] != "tijd" && !f[0].starts_with(kByteOrderMark);
}

PrintLogEntry toEntry(const std::vector<std::string_view>& f, RowTimes& times) {
  PrintLogEntry e;
  e.At = times.read(f[0]);
  using printlog::Unguard;
  e.ID = readInt(Unguard(f[1]));
  e.Title = Unguard(f[2]);
  e.Printer = Unguard(f[3]);
  e.Bytes = readInt(f[4]);
  e.Copies = readInt(f[5]);
  e.OK = f[6] == "geprint";
  e.Error = Unguard(f[7]);
  e.UserEmail = Unguard(f[8]);
  e.Team = Unguard(f[9]);
  e.Server = rowServer(Unguard(f[10]));
  return e;
}

// The record that data holds whole, as an entry.
PrintLogEntry entryOf(std::string_view record, RowTimes& times) {
  csv::Reader reader(record, kSep);
  std::vector<std::string_view> fields = rowFields();
  (void)reader.Next(fields);
  return toEntry(fields, times);
}

}  // namespace

std::optional<std::vector<PrintLogEntry>> PrintLog::Recent(const std::string& full_server, const std::string& email,
                                                           int max) {
  // Rows hold the address without its password, so the caller's address has to lose it too before
  // they are compared.
  const std::string server = RedactURL(full_server);
  std::lock_guard lock(mu_);
  return recentLocked(server, email, max);
}

std::optional<std::vector<PrintLogEntry>> PrintLog::recentLocked(const std::string& server, const std::string& email,
                                                                 int max) {
  Cache& c = cache_;
  auto file = openLog(*files_, path_);
  if (!file) {
    c.mark.valid = false;
    return std::nullopt;
  }
  if (c.server != server || c.email != email || c.max != max) c.mark.valid = false;
  const auto limit = static_cast<std::size_t>(std::max(max, 0));
  // The matching records of this reading, as written, the last `limit`:
  // only those become entries.
  std::deque<std::string> fresh;
  std::string open_row;
  const printlog::RecordSink sink{
      .start =
          [&](bool afresh) {
            if (!afresh) return;
            c.entries.clear();
            c.server = server;
            c.email = email;
            c.max = max;
          },
      .records =
          [&](std::string_view data) {
            csv::Reader reader(data, kSep);
            std::vector<std::string_view> fields = rowFields();
            std::size_t complete = 0;
            for (;;) {
              const std::size_t begin = reader.Offset();
              const csv::Reader::Outcome got = reader.Next(fields);
              if (got == csv::Reader::Outcome::kEnd || !reader.LastEndedWithLineFeed()) break;
              complete = reader.Offset();
              if (got != csv::Reader::Outcome::kRecord || !isRowOf(fields, server, email) || limit == 0) continue;
              fresh.emplace_back(data.substr(begin, complete - begin));
              if (fresh.size() > limit) fresh.pop_front();
            }
            return complete;
          },
      .rest =
          [&](std::string_view data) {
            // A matching last record that the file ends inside.
            csv::Reader reader(data, kSep);
            std::vector<std::string_view> fields = rowFields();
            if (reader.Next(fields) == csv::Reader::Outcome::kRecord && isRowOf(fields, server, email)) {
              open_row = data;
            }
          },
  };
  if (!printlog::ReadOn(**file, c.mark, sink)) return std::nullopt;

  RowTimes times;
  for (const std::string& record : fresh) c.entries.push_back(entryOf(record, times));
  while (c.entries.size() > limit) c.entries.pop_front();

  std::vector<PrintLogEntry> out;
  out.reserve(std::min(limit, c.entries.size() + 1));
  if (!open_row.empty() && limit > 0) out.push_back(entryOf(open_row, times));
  for (auto it = c.entries.rbegin(); it != c.entries.rend() && out.size() < limit; ++it) out.push_back(*it);
  return out;
}

std::size_t PrintLog::readPrinted(std::string_view data, std::chrono::system_clock::time_point since) {
  csv::Reader reader(data, kSep);
  std::vector<std::string_view> f = rowFields();
  RowTimes times;
  std::size_t complete = 0;
  for (;;) {
    const csv::Reader::Outcome got = reader.Next(f);
    if (got == csv::Reader::Outcome::kEnd || !reader.LastEndedWithLineFeed()) break;
    complete = reader.Offset();
    if (got != csv::Reader::Outcome::kRecord || f.size() < 11 || f[6] != "geprint" || f[0] == "tijd") continue;
    const auto at = times.read(f[0].starts_with(kByteOrderMark) ? f[0].substr(kByteOrderMark.size()) : f[0]);
    if (!at || *at < since) continue;
    auto& ids = printed_.jobs[{rowServer(printlog::Unguard(f[10])), std::string(printlog::Unguard(f[8]))}];
    auto& when = ids[{readInt(printlog::Unguard(f[1])), readInt(f[4])}];
    when = std::max(when, *at);
  }
  return complete;
}

bool PrintLog::PrintedSince(const std::string& full_server, const std::string& email, std::int64_t id,
                            std::int64_t bytes, std::chrono::system_clock::time_point since) {
  const std::string server = RedactURL(full_server);
  std::lock_guard lock(mu_);
  Printed& p = printed_;
  const auto records = [this, since](std::string_view data) { return readPrinted(data, since); };
  // Read afresh: the rotated copy holds the rows just before the file's.
  const auto afresh = [&] {
    p.jobs.clear();
    if (auto rotated = openLog(*files_, RotatedPath())) {
      printlog::ReadMark once;
      (void)printlog::ReadOn(**rotated, once, {[](bool) {}, records, [](std::string_view) {}});
    }
  };
  auto file = openLog(*files_, path_);
  if (!file && p.mark.valid) {
    // Not to be read now: what is known stays known.
    const auto it = p.jobs.find({server, email});
    if (it == p.jobs.end()) return false;
    const auto job = it->second.find({id, bytes});
    return job != it->second.end() && job->second >= since;
  }
  if (!file) {
    afresh();
  } else {
    const printlog::RecordSink sink{
        .start =
            [&afresh](bool from_start) {
              if (from_start) afresh();
            },
        .records = records,
        .rest = [](std::string_view) {},
    };
    (void)printlog::ReadOn(**file, p.mark, sink);
  }
  // What fell out of the window is forgotten.
  for (auto& [account, ids] : p.jobs) std::erase_if(ids, [since](const auto& e) { return e.second < since; });
  const auto it = p.jobs.find({server, email});
  return it != p.jobs.end() && it->second.contains({id, bytes});
}

}  // namespace qb
