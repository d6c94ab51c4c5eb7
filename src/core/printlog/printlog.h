// The print log: the CSV history of every job that the agent printed or
// failed to print, "print-log.csv" in the log folder, with one rotated copy.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/os.h"
#include "core/printlog/chunked.h"
#include "core/printlog/files.h"

namespace qb {

struct PrintLogEntry {
  std::int64_t ID = 0;
  std::string Title;
  std::string Printer;  // the display name the job loop resolved
  std::int64_t Bytes = 0;
  std::int64_t Copies = 0;
  bool OK = false;
  std::string Error;
  // nullopt is the zero point in time ("0001-01-01T00:00:00Z"), which a row
  // with a time that does not read gets.
  std::optional<std::chrono::system_clock::time_point> At;
  std::string UserEmail;
  std::string Team;
  std::string Server;

  bool operator==(const PrintLogEntry&) const = default;
};

// "error" is left out when empty.
json::Value ToJSON(const PrintLogEntry& e);

// The column names of the header row.
inline constexpr const char* kPrintLogHeader = "tijd;job;titel;printer;bytes;aantal;status;fout;account;team;server";

class PrintLog {
 public:
  // The print log at path, through files (the system's, unless a caller
  // keeps its files elsewhere).
  explicit PrintLog(std::string path, std::shared_ptr<printlog::Files> files = printlog::SystemFiles());

  [[nodiscard]] const std::string& Path() const { return path_; }

  // Adds one row, rotating the file first once it is larger than 20 MiB.
  // A row that cannot be written (another program holds the file, the disk
  // is full) waits in memory and is written before the next row, in order;
  // at most kWaitingRows wait, the oldest go first. The first failure of a
  // stretch is written to the agent log, and so is the first success after
  // it, with the count of rows that went.
  void Append(const PrintLogEntry& e);

  static constexpr std::size_t kWaitingRows = 1000;

  // Tries once more to write the rows that wait, at a stop; logs how many
  // could not be written.
  void Flush();

  // Rows name the server by its address without a password (RedactURL);
  // server arguments may carry one.
  //
  // At most max entries of this server and account, newest first; nullopt
  // when the file cannot be opened. Only what was appended since the last
  // call is read, unless the file was rotated, truncated or replaced.
  std::optional<std::vector<PrintLogEntry>> Recent(const std::string& server, const std::string& email, int max);

  // Whether the job with this id and this many bytes was printed for this
  // server and account at or after since: a row of it with status
  // "geprint". A row with the same id and another byte count is another job
  // (a server whose ids began again). Only what was
  // appended since the last call is read, unless the file was rotated,
  // truncated or replaced; then the rotated copy is read as well.
  bool PrintedSince(const std::string& server, const std::string& email, std::int64_t id, std::int64_t bytes,
                    std::chrono::system_clock::time_point since);

  // The rotated copy's path: a final ".csv" becomes ".1.csv".
  [[nodiscard]] std::string RotatedPath() const;

  static constexpr std::uint64_t kRotateAbove = 20 * 1024 * 1024;

 private:
  // What the last Recent learned: the newest matching entries of the
  // records up to where its reading stopped.
  struct Cache {
    std::string server;
    std::string email;
    int max = 0;
    printlog::ReadMark mark;
    std::deque<PrintLogEntry> entries;  // oldest first, at most max
  };

  std::optional<std::vector<PrintLogEntry>> recentLocked(const std::string& server, const std::string& email, int max);

  // The printed jobs of the files read so far: by server and account, the
  // time each id was last printed.
  struct Printed {
    printlog::ReadMark mark;
    // (server, account) → (id, bytes) → when last printed
    std::map<std::pair<std::string, std::string>,
             std::map<std::pair<std::int64_t, std::int64_t>, std::chrono::system_clock::time_point>>
        jobs;
  };
  // Takes the printed jobs of the whole records in data; returns where the
  // last of them ends.
  std::size_t readPrinted(std::string_view data, std::chrono::system_clock::time_point since);

  // Writes the waiting rows and then row, in one write (under mu_).
  void writeLocked(std::optional<std::string> row);
  // Keeps the row that could not be written and logs the first failure of a
  // stretch (under mu_).
  void failed(const std::string& why, std::optional<std::string> row);

  const std::string path_;
  const std::shared_ptr<printlog::Files> files_;
  std::mutex mu_;
  bool failing_ = false;
  std::deque<std::string> waiting_;  // rows not yet written, oldest first
  int lost_ = 0;                     // rows of the failing stretch that went
  Cache cache_;
  Printed printed_;
};

// The print log in the log folder.
std::shared_ptr<PrintLog> NewPrintLog();

namespace printlog {

// A spreadsheet takes a cell that begins with "=", "+", "-", "@", a tab or a
// carriage return for a formula. Such a field is written with an apostrophe
// before it, and so is one that begins with apostrophes and then such a
// character; Unguard takes exactly that one apostrophe away again, so that
// every text reads back as it was written.
std::string Guard(std::string_view field);
std::string_view Unguard(std::string_view field);

}  // namespace printlog

}  // namespace qb
