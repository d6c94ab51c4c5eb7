// The status snapshot: how the agent is doing, in one record, with the JSON
// form that the panel's "GET /api/status" answers with.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/api/printer_info.h"
#include "core/api/records.h"
#include "core/printlog/printlog.h"

namespace qb {

// The jobs that wait in a printer's lane behind the one printing, and since
// when the oldest of them waits.
struct LaneQueue {
  std::string Key;
  std::int64_t Waiting = 0;
  std::chrono::system_clock::time_point Since;
};

struct Status {
  std::string Version;
  bool LoggedIn = false;
  bool Connected = false;
  std::string ServerURL;
  std::string TeamName;
  std::string DeviceName;
  std::string UserEmail;
  std::string Notice;
  bool PDFSupported = false;
  std::string LastError;
  std::optional<std::chrono::system_clock::time_point> LastSeen;  // "last_contact"
  std::vector<ServerPrinter> Printers;                            // null when empty
  std::vector<PrinterInfo> Local;                                 // "local_printers", null when empty
  std::optional<std::vector<PrintLogEntry>> Recent;               // null when the log can't be opened
  std::vector<LaneQueue> Queues;                                  // "queues", null when empty
  std::string ConfigPath;
  std::string LogPath;
  std::string PrintLogPath;
};

json::Value ToJSON(const Status& s);

// How a local printer stands with the server, for people to read: "ID 7",
// or "nog geen ID" while the server does not list it.
std::string ServerIDText(const Status& s, const std::string& key);

// Reads that JSON form back; every form it takes is accepted, keys it lacks
// are ignored, and a time that does not read is an error.
Result<Status> DecodeStatus(std::string_view text);

}  // namespace qb
