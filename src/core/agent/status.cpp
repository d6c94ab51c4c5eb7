#include "core/agent/status.h"

#include "base/text.h"
#include "base/version.h"
#include "core/agent/agent.h"

namespace qb {
namespace {

template <class T>
json::Value listOrNull(const std::vector<T>& items) {
  if (items.empty()) return nullptr;
  json::Value list = json::Value::array();
  for (const T& item : items) list.push_back(ToJSON(item));
  return list;
}

}  // namespace

json::Value ToJSON(const Status& s) {
  json::Value v = json::Value::object();
  v["version"] = s.Version;
  v["logged_in"] = s.LoggedIn;
  v["connected"] = s.Connected;
  v["server_url"] = s.ServerURL;
  v["team_name"] = s.TeamName;
  v["device_name"] = s.DeviceName;
  v["user_email"] = s.UserEmail;
  v["notice"] = s.Notice;
  v["pdf_supported"] = s.PDFSupported;
  v["last_error"] = s.LastError;
  v["last_contact"] = s.LastSeen ? json::Value(FormatRFC3339(*s.LastSeen)) : json::Value(nullptr);
  v["printers"] = listOrNull(s.Printers);
  v["local_printers"] = listOrNull(s.Local);
  if (s.Recent) {
    json::Value recent = json::Value::array();
    for (const PrintLogEntry& e : *s.Recent) recent.push_back(ToJSON(e));
    v["recent"] = std::move(recent);
  } else {
    v["recent"] = nullptr;
  }
  v["config_path"] = s.ConfigPath;
  v["log_path"] = s.LogPath;
  v["print_log_path"] = s.PrintLogPath;
  return v;
}

// The status lock is held for the whole snapshot; the store's lock and the
// print log's lock are taken inside it, never the other way round. Nothing
// here waits on the network or a spooler: the PDF answer is the one kept by
// the last printer check.
qb::Status Agent::Status() const {
  std::lock_guard lock(mu_);
  qb::Status s;
  s.Connected = status_.Connected;
  s.LastError = status_.LastError;
  s.LastSeen = status_.LastSeen;
  s.Local = status_.Local;
  const Config cfg = store_->Get();
  s.Version = AgentVersion();
  s.LoggedIn = cfg.LoggedIn();
  s.ServerURL = cfg.ServerURL;
  s.TeamName = cfg.TeamName;
  s.DeviceName = cfg.DeviceName;
  s.UserEmail = cfg.UserEmail;
  s.Notice = cfg.Notice;
  s.PDFSupported = pdf_->supported.load();
  s.ConfigPath = store_->Path();
  s.LogPath = log_path_;
  s.Printers = status_.Printers;
  s.PrintLogPath = print_log_->Path();
  s.Recent = print_log_->Recent(cfg.ServerURL, cfg.UserEmail, 50);
  return s;
}

}  // namespace qb
