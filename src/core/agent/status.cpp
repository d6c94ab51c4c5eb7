#include "core/agent/status.h"

#include <algorithm>

#include "base/format.h"
#include "base/os.h"
#include "base/text.h"
#include "base/version.h"
#include "core/agent/agent.h"
#include "core/agent/job_loop.h"
#include "core/agent/lanes.h"
#include "core/update/checker.h"

namespace qb {
namespace {

// Must stay above listOrNull: argument-dependent lookup does not look into an unnamed namespace,
// so the template finds this overload only because it is declared earlier. The overloads in qb
// itself are found through their argument types.
json::Value ToJSON(const LaneQueue& q) {
  json::Value v = json::Value::object();
  v["key"] = q.Key;
  v["waiting"] = q.Waiting;
  v["since"] = FormatRFC3339(q.Since);
  return v;
}

// Not used for the recent prints, where null and an empty list mean different things.
template <class T>
json::Value listOrNull(const std::vector<T>& items) {
  if (items.empty()) return nullptr;
  json::Value list = json::Value::array();
  for (const T& item : items) list.push_back(ToJSON(item));
  return list;
}

// A point in time, or nullopt for null, a missing key and the zero time;
// anything else that does not read sets bad.
std::optional<std::chrono::system_clock::time_point> readTime(json::Reader& r, const char* key, bool& bad) {
  std::optional<std::string> text;
  r.OptionalText(key, text);
  if (!text || *text == "0001-01-01T00:00:00Z") return std::nullopt;
  auto t = ParseRFC3339(*text);
  // The result is empty for a bad time as well as for an absent one, so only the flag tells them
  // apart. It is never set back to false here, which lets one flag serve many calls.
  if (!t) bad = true;
  return t;
}

void readEntry(json::Reader& r, PrintLogEntry& e, bool& bad) {
  r.Int("id", e.ID)
      .Text("title", e.Title)
      .Text("printer", e.Printer)
      .Int("bytes", e.Bytes)
      .Int("copies", e.Copies)
      .Bool("ok", e.OK)
      .Text("error", e.Error)
      .Text("user_email", e.UserEmail)
      .Text("team", e.Team)
      .Text("server", e.Server);
  e.At = readTime(r, "at", bad);
}

}  // namespace

std::string UpdateNoticeText(const UpdateNotice& u) { return Sprintf("Nieuwe versie %s beschikbaar", u.Version); }

bool Status::IsManaged(std::string_view key) const { return std::ranges::find(Managed, key) != Managed.end(); }

std::string AdminMark(const Status& s, std::string_view key) {
  if (!s.IsManaged(key)) return "";
  if (key == "device_name" && s.DeviceName != s.PolicyDeviceName) {
    return Sprintf(" (de beheerder stelt %q in; dat geldt vanaf de volgende aanmelding)", s.PolicyDeviceName);
  }
  return std::string(" ") + kSetByAdministrator;
}

std::vector<std::pair<std::string, std::string>> AdminSettings(const Status& s) {
  std::vector<std::pair<std::string, std::string>> settings;
  if (s.IsManaged("allow_sign_out")) {
    settings.emplace_back("Afmelden",
                          (s.AllowSignOut ? "toegestaan" : "uitgeschakeld") + AdminMark(s, "allow_sign_out"));
  }
  if (s.IsManaged("show_test_print")) {
    settings.emplace_back("Testbon",
                          (s.ShowTestPrint ? "ingeschakeld" : "uitgeschakeld") + AdminMark(s, "show_test_print"));
  }
  if (s.IsManaged("update_feed")) settings.emplace_back("Updatefeed", s.UpdateFeed + AdminMark(s, "update_feed"));
  return settings;
}

void SetPolicyFields(Status& s, const Policies& policies) {
  s.AllowSignOut = policies.SignOutAllowed();
  s.ShowTestPrint = policies.TestPrintShown();
  s.UpdateFeed = RedactURL(policies.UpdateFeed.value_or(""));
  s.Managed = policies.Managed();
  s.PolicyDeviceName = policies.DeviceName ? ExpandDeviceName(*policies.DeviceName, os::HostName()) : "";
}

std::string ServerIDText(const Status& s, const std::string& key) {
  for (const ServerPrinter& known : s.Printers) {
    if (known.Key == key) return "ID " + std::to_string(known.ID);
  }
  return "nog geen ID";
}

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
  v["queues"] = listOrNull(s.Queues);
  v["allow_sign_out"] = s.AllowSignOut;
  v["show_test_print"] = s.ShowTestPrint;
  v["update_feed"] = s.UpdateFeed;
  v["policy_device_name"] = s.PolicyDeviceName;
  if (s.Update) {
    json::Value u = json::Value::object();
    u["version"] = s.Update->Version;
    u["url"] = s.Update->URL;
    u["install"] = s.Update->Install;
    v["update"] = std::move(u);
  } else {
    v["update"] = nullptr;
  }
  v["update_refusal"] = s.UpdateRefusal;
  if (s.Managed.empty()) {
    v["managed"] = nullptr;
  } else {
    v["managed"] = s.Managed;
  }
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
  // The password of an address stays in the configuration.
  s.ServerURL = RedactURL(cfg.ServerURL);
  s.TeamName = cfg.TeamName;
  s.DeviceName = cfg.DeviceName;
  s.UserEmail = cfg.UserEmail;
  s.Notice = cfg.Notice;
  const Policies policies = store_->AdminPolicies();
  SetPolicyFields(s, policies);
  s.UpdateFeed = RedactURL(update::FeedAddress(policies.UpdateFeed, cfg.UpdateFeed));
  if (updates_) {
    const update::UpdateState found = updates_->State();
    s.UpdateRefusal = found.refusal;
    if (found.offer) {
      // Where no service installs it, the till's user does.
      const bool windows = std::string_view(BuildOS()).starts_with("windows");
      s.Update = UpdateNotice{.Version = found.offer->Version,
                              .URL = windows ? found.offer->URL : "",
                              .Install = windows ? "" : std::string(kPackageInstall)};
    }
  }
  s.PDFSupported = pdf_->supported.load();
  s.ConfigPath = store_->Path();
  s.LogPath = log_path_;
  s.Printers = status_.Printers;
  s.PrintLogPath = print_log_->Path();
  s.Recent = print_log_->Recent(cfg.ServerURL, cfg.UserEmail, 50);
  {
    const auto now = std::chrono::system_clock::now();
    const auto steady_now = std::chrono::steady_clock::now();
    // Per local printer; a job for a printer that is not here fails soon.
    for (const auto& [key, q] : jobs_->Lanes()->Waiting()) {
      if (std::none_of(s.Local.begin(), s.Local.end(), [&key](const PrinterInfo& p) { return p.Key == key; })) {
        continue;
      }
      s.Queues.push_back(LaneQueue{
          .Key = key,
          .Waiting = static_cast<std::int64_t>(q.waiting),
          .Since = std::chrono::time_point_cast<std::chrono::system_clock::duration>(now - (steady_now - q.oldest))});
    }
  }
  return s;
}

Result<Status> DecodeStatus(std::string_view text) {
  Status s;
  bool bad_time = false;
  auto decoded = json::Decode(text, [&s, &bad_time](json::Reader& r) {
    r.Text("version", s.Version)
        .Bool("logged_in", s.LoggedIn)
        .Bool("connected", s.Connected)
        .Text("server_url", s.ServerURL)
        .Text("team_name", s.TeamName)
        .Text("device_name", s.DeviceName)
        .Text("user_email", s.UserEmail)
        .Text("notice", s.Notice)
        .Bool("pdf_supported", s.PDFSupported)
        .Text("last_error", s.LastError)
        .Text("config_path", s.ConfigPath)
        .Text("log_path", s.LogPath)
        .Text("print_log_path", s.PrintLogPath)
        .Bool("allow_sign_out", s.AllowSignOut)
        .Bool("show_test_print", s.ShowTestPrint)
        .Text("update_feed", s.UpdateFeed)
        .Text("policy_device_name", s.PolicyDeviceName)
        .Text("update_refusal", s.UpdateRefusal);
    if (const json::Value* u = r.Raw("update"); u != nullptr && u->is_object()) {
      UpdateNotice notice;
      r.Object("update", [&notice](json::Reader& in) {
        in.Text("version", notice.Version).Text("url", notice.URL).Text("install", notice.Install);
      });
      s.Update = std::move(notice);
    }
    if (const json::Value* managed = r.Raw("managed"); managed != nullptr && managed->is_array()) {
      for (const json::Value& key : *managed) {
        if (key.is_string()) s.Managed.push_back(key.get<std::string>());
      }
    }
    s.LastSeen = readTime(r, "last_contact", bad_time);
    ReadList(r, "printers", s.Printers);
    ReadList(r, "local_printers", s.Local);
    bool present = false;
    std::vector<PrintLogEntry> recent;
    r.List(
        "recent",
        [&recent, &bad_time](json::Reader& item) {
          PrintLogEntry e;
          readEntry(item, e, bad_time);
          recent.push_back(std::move(e));
        },
        &present);
    if (present) s.Recent = std::move(recent);
    r.List("queues", [&s, &bad_time](json::Reader& item) {
      LaneQueue q;
      item.Text("key", q.Key).Int("waiting", q.Waiting);
      q.Since = readTime(item, "since", bad_time).value_or(std::chrono::system_clock::time_point{});
      s.Queues.push_back(std::move(q));
    });
  });
  if (!decoded) return Fail(decoded.error());
  if (bad_time) return Fail(errors::New("json: een tijd is geen RFC 3339-tijd"));
  return s;
}

}  // namespace qb
