#include "core/printlog/printlog.h"

#include "base/csv.h"
#include "base/format.h"
#include "base/text.h"
#include "core/logging/log.h"
#include "core/paths/folder_trust.h"
#include "core/paths/paths.h"

namespace qb {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr char kSep = ';';

std::string rowTime(const std::optional<std::chrono::system_clock::time_point>& at) {
  if (!at) return "0001-01-01 00:00:00";
  const LocalTime t = ToLocalTime(*at);
  return Sprintf("%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// Whether a field, after any apostrophes it begins with, begins with a
// character that makes a spreadsheet cell a formula.
bool formulaLike(std::string_view field) {
  const std::size_t at = field.find_first_not_of('\'');
  return at != std::string_view::npos && std::string_view("=+-@\t\r").find(field[at]) != std::string_view::npos;
}

}  // namespace

namespace printlog {

std::string Guard(std::string_view field) {
  if (!formulaLike(field)) return std::string(field);
  return "'" + std::string(field);
}

std::string_view Unguard(std::string_view field) {
  if (field.starts_with('\'') && formulaLike(field)) field.remove_prefix(1);
  return field;
}

}  // namespace printlog

json::Value ToJSON(const PrintLogEntry& e) {
  json::Value v = json::Value::object();
  v["id"] = e.ID;
  v["title"] = e.Title;
  v["printer"] = e.Printer;
  v["bytes"] = e.Bytes;
  v["copies"] = e.Copies;
  v["ok"] = e.OK;
  if (!e.Error.empty()) v["error"] = e.Error;
  v["at"] = e.At ? FormatRFC3339(*e.At) : "0001-01-01T00:00:00Z";
  v["user_email"] = e.UserEmail;
  v["team"] = e.Team;
  v["server"] = e.Server;
  return v;
}

PrintLog::PrintLog(std::string path, std::shared_ptr<printlog::Files> files)
    : path_(std::move(path)), files_(std::move(files)) {}

std::string PrintLog::RotatedPath() const {
  constexpr std::string_view kCsv = ".csv";
  if (path_.ends_with(kCsv)) return path_.substr(0, path_.size() - kCsv.size()) + ".1.csv";
  return path_ + ".1.csv";
}

void PrintLog::Append(const PrintLogEntry& e) {
  std::string row;
  csv::AppendRecord(
      row,
      {rowTime(e.At), printlog::Guard(std::to_string(e.ID)), printlog::Guard(e.Title), printlog::Guard(e.Printer),
       std::to_string(e.Bytes), std::to_string(e.Copies), e.OK ? "geprint" : "mislukt", printlog::Guard(e.Error),
       printlog::Guard(e.UserEmail), printlog::Guard(e.Team), printlog::Guard(RedactURL(e.Server))},
      kSep);
  std::lock_guard lock(mu_);
  writeLocked(std::move(row));
}

void PrintLog::Flush() {
  std::lock_guard lock(mu_);
  if (waiting_.empty()) return;
  writeLocked(std::nullopt);
  if (!waiting_.empty()) Logf("printlog: %d regel(s) niet geschreven bij het stoppen", waiting_.size());
}

void PrintLog::writeLocked(std::optional<std::string> row) {
  const std::filesystem::path file = os::Path(path_);
  if (auto free = trust::CheckBeforeOpen(path_); !free) {
    failed(free.error().Message(), std::move(row));
    return;
  }
  if (auto info = files_->Stat(file); info && info->size > kRotateAbove) {
    // One try: a program that holds the file (a spreadsheet) delays the
    // rotation to a later row rather than this row by seconds.
    (void)files_->Rename(file, os::Path(RotatedPath()));
  }
  if (auto made = files_->CreateDirs(file.parent_path()); !made) {
    failed(made.error().Message(), std::move(row));
    return;
  }
  if (waiting_.empty() && !row) return;
  // A file that a cut-off start left empty gets its header as well.
  auto before = files_->Stat(file);
  const bool missing = (!before && errors::Is(before.error(), os::ErrNotExist())) || (before && before->size == 0);
  auto out = files_->OpenAppend(file);
  if (!out) {
    failed(out.error().Message(), std::move(row));
    return;
  }
  std::string text;
  if (missing) {
    text += kByteOrderMark;
    text += kPrintLogHeader;
    text += '\n';
  }
  for (const std::string& w : waiting_) text += w;
  if (row) text += *row;
  // One write for the rows: a reader never sees half of one. A failed write
  // leaves the file as it was, and the rows wait.
  if (!(*out)->Write(text)) {
    failed(Sprintf("schrijven naar %s mislukt", path_), std::move(row));
    return;
  }
  waiting_.clear();
  if (failing_) {
    failing_ = false;
    Logf("printlog: schrijven lukt weer (%d regel(s) ontbreken)", lost_);
    lost_ = 0;
  }
}

void PrintLog::failed(const std::string& why, std::optional<std::string> row) {
  if (row) waiting_.push_back(std::move(*row));
  if (waiting_.size() > kWaitingRows) {
    waiting_.pop_front();
    ++lost_;
  }
  if (failing_) return;
  // Once per failing stretch: a full disk must not fill the agent log with
  // a line per job.
  failing_ = true;
  Logf("printlog: %s; regels wachten tot schrijven weer lukt", why);
}

std::shared_ptr<PrintLog> NewPrintLog() {
  return std::make_shared<PrintLog>(os::PathText(os::Path(logDir()) / "print-log.csv"));
}

}  // namespace qb
