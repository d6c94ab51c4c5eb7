// The records that travel between the agent and the print server, with
// their JSON forms: written with the keys in field order, read leniently.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/api/printer_info.h"

namespace qb {

struct Team {
  std::int64_t ID = 0;  // "id"
  std::string Name;     // "name"
};

// The device as the server registered it.
struct Device {
  std::int64_t ID = 0;  // "id"
  std::string Name;     // "name"
};

// The signed-in user.
struct User {
  std::string Name;   // "name"
  std::string Email;  // "email"
};

// A printer as the print server knows it.
struct ServerPrinter {
  std::int64_t ID = 0;               // "id", the printer ID that a till uses
  std::string Key;                   // "key", the printer key the agent reported
  std::string Name;                  // "name"
  std::optional<std::string> Label;  // "label", null when the server set none
  std::int64_t Columns = 0;          // "columns", characters per receipt line
  std::string Codepage;              // "codepage"
};

struct LoginRequest {
  std::string Email;         // "email"
  std::string Password;      // "password"
  std::int64_t TeamID = 0;   // "team_id", left out when 0
  std::string DeviceName;    // "device_name", left out when empty
  std::string InstallID;     // "install_id"
  std::string Hostname;      // "hostname"
  std::string OS;            // "os"
  std::string AgentVersion;  // "agent_version"
};

struct LoginResponse {
  std::string Token;    // "token"
  ::qb::Device Device;  // "device"
  ::qb::Team Team;      // "team"
  ::qb::User User;      // "user"
};

struct Capabilities {
  bool PDF = false;  // "pdf"
};

struct HelloRequest {
  std::optional<::qb::Capabilities> Capabilities;  // "capabilities", left out when absent
  std::string Hostname;                            // "hostname"
  std::string OS;                                  // "os"
  std::string AgentVersion;                        // "agent_version"
  std::vector<PrinterInfo> Printers;               // "printers", [] when there is none
};

struct HelloResponse {
  ::qb::Device Device;                  // "device"
  ::qb::Team Team;                      // "team"
  std::vector<ServerPrinter> Printers;  // "printers"
  std::int64_t PollTimeout = 0;         // "poll_timeout", seconds
};

struct Job {
  std::int64_t ID = 0;      // "id", 0 means no job
  std::string PrinterKey;   // "printer_key"
  std::string Title;        // "title"
  std::string ContentType;  // "content_type"
  std::int64_t Copies = 0;  // "copies"
  std::string DataBase64;   // "data_base64"
};

// Writers: the JSON object of a record.
json::Value ToJSON(const Team& t);
json::Value ToJSON(const Device& d);
json::Value ToJSON(const User& u);
json::Value ToJSON(const PrinterInfo& p);
json::Value ToJSON(const ServerPrinter& p);
json::Value ToJSON(const LoginRequest& r);
json::Value ToJSON(const LoginResponse& r);
json::Value ToJSON(const Capabilities& c);
json::Value ToJSON(const HelloRequest& r);
json::Value ToJSON(const HelloResponse& r);
json::Value ToJSON(const Job& j);
// The result report: {"status":"done"} or {"error":text,"status":"failed"}.
json::Value ResultBody(bool ok, const std::string& error_text);

// Readers: fill a record from the members of an object.
void ReadRecord(json::Reader& r, Team& t);
void ReadRecord(json::Reader& r, Device& d);
void ReadRecord(json::Reader& r, User& u);
void ReadRecord(json::Reader& r, PrinterInfo& p);
void ReadRecord(json::Reader& r, ServerPrinter& p);
void ReadRecord(json::Reader& r, LoginResponse& l);
void ReadRecord(json::Reader& r, Capabilities& c);
void ReadRecord(json::Reader& r, HelloResponse& h);
void ReadRecord(json::Reader& r, Job& j);

// Reads a list member of records.
template <class T>
void ReadList(json::Reader& r, const char* key, std::vector<T>& out) {
  out.clear();
  r.List(key, [&out](json::Reader& item) {
    T value;
    ReadRecord(item, value);
    out.push_back(std::move(value));
  });
}

// Decodes a whole JSON text into a record.
template <class T>
Result<void> DecodeRecord(std::string_view text, T& out) {
  return json::Decode(text, [&out](json::Reader& r) { ReadRecord(r, out); });
}

}  // namespace qb
