// The status snapshot: how the agent is doing, in one record, with the JSON
// form that the panel's "GET /api/status" answers with.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/api/printer_info.h"
#include "core/api/records.h"
#include "core/policy/policy.h"
#include "core/printlog/printlog.h"

namespace qb {

// The jobs that wait in a printer's lane behind the one printing, and since
// when the oldest of them waits.
struct LaneQueue {
  std::string Key;
  std::int64_t Waiting = 0;
  std::chrono::system_clock::time_point Since;
};

// A newer version that a signed feed offers: on Windows with its download,
// elsewhere with the command that installs it.
struct UpdateNotice {
  std::string Version;
  std::string URL;      // "url", Windows
  std::string Install;  // "install", the package manager's command (Linux)
};

// How a Linux till installs a newer version: from the vendor's apt
// repository.
inline constexpr const char* kPackageInstall = "sudo apt update && sudo apt install quillbark";

// "Nieuwe versie 0.2.2 beschikbaar".
std::string UpdateNoticeText(const UpdateNotice& u);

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
  // What the administrator's policies allow and fix.
  bool AllowSignOut = true;   // "allow_sign_out"
  bool ShowTestPrint = true;  // "show_test_print"
  std::string UpdateFeed;     // "update_feed": the update feed's address in use
  // "policy_device_name": the name that the policy gives this computer,
  // sent at the next sign-in; empty without that policy.
  std::string PolicyDeviceName;
  std::optional<UpdateNotice> Update;  // "update", null without a newer version
  std::string UpdateRefusal;           // "update_refusal": the last check's refusal or failure
  std::vector<std::string> Managed;    // "managed": the keys of the settings fixed by a policy, null when none

  // Whether a policy fixes the setting of this key ("server_url", ...).
  [[nodiscard]] bool IsManaged(std::string_view key) const;
};

// " (ingesteld door de beheerder)" behind a setting that a policy fixes,
// else empty. The device name counts as fixed once it is the policy's; an
// older name says which one the next sign-in sends.
std::string AdminMark(const Status& s, std::string_view key);

// The switches and the feed address that a policy fixes, each as its label
// and its text for people: {"Afmelden", "uitgeschakeld (ingesteld door de
// beheerder)"}. The texts come unescaped.
std::vector<std::pair<std::string, std::string>> AdminSettings(const Status& s);

// The status's policy fields for these policies.
void SetPolicyFields(Status& s, const Policies& policies);

json::Value ToJSON(const Status& s);

// How a local printer stands with the server, for people to read: "ID 7",
// or "nog geen ID" while the server does not list it.
std::string ServerIDText(const Status& s, const std::string& key);

// Reads that JSON form back; every form it takes is accepted, keys it lacks
// are ignored, and a time that does not read is an error.
Result<Status> DecodeStatus(std::string_view text);

}  // namespace qb
