/*
 * Keeps the configuration in memory and in one JSON file, and lays the administrator's policies
 * over it for readers. Opening a store runs load, PeekConfig and DecodeConfig, then reads the
 * policies. Changes go to the file's own values and are encoded and saved whole; Get combines
 * values and policies afresh in a copy, so a policy never reaches the file by way of the store's
 * own code. One mutex guards values, policies and problems, and the methods whose names end in
 * Locked expect it to be held.
 */
#include "core/config/config.h"

#include <filesystem>
#include <system_error>

#include "base/format.h"
#include "base/loopback.h"
#include "base/os.h"
#include "base/text.h"
#include "core/logging/log.h"
#include "core/paths/folder_trust.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

void PutOptional(json::Value& v, const char* key, const std::string& value) {
  if (!value.empty()) v[key] = value;
}

std::string NormaliseServerURL(std::string_view url) {
  url = TrimSpace(url);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

}  // namespace

std::string EncodeConfig(const Config& cfg) {
  json::Value v = json::Value::object();
  v["server_url"] = cfg.ServerURL;
  v["token"] = cfg.Token;
  v["install_id"] = cfg.InstallID;
  PutOptional(v, "device_name", cfg.DeviceName);
  PutOptional(v, "team_name", cfg.TeamName);
  PutOptional(v, "user_email", cfg.UserEmail);
  PutOptional(v, "ui_addr", cfg.UIAddr);
  PutOptional(v, "notice", cfg.Notice);
  PutOptional(v, "sumatra_path", cfg.SumatraPath);
  PutOptional(v, "update_feed", cfg.UpdateFeed);
  if (cfg.NetworkPrinters.empty() && !cfg.NetworkPrintersListed) {
    v["network_printers"] = nullptr;
  } else {
    json::Value list = json::Value::array();
    for (const auto& p : cfg.NetworkPrinters) list.push_back(ToJSON(p));
    v["network_printers"] = std::move(list);
  }
  return json::Indented(v);
}

json::Value ToJSON(const NetworkPrinter& p) {
  json::Value v = json::Value::object();
  v["name"] = p.Name;
  v["host"] = p.Host;
  v["port"] = p.Port;
  return v;
}

void ReadRecord(json::Reader& r, NetworkPrinter& p) { r.Text("name", p.Name).Text("host", p.Host).Int("port", p.Port); }

Result<Config> DecodeConfig(std::string_view text) {
  Config cfg;
  auto res = json::Decode(text, [&](json::Reader& in) {
    in.Text("server_url", cfg.ServerURL)
        .Text("token", cfg.Token)
        .Text("install_id", cfg.InstallID)
        .Text("device_name", cfg.DeviceName)
        .Text("team_name", cfg.TeamName)
        .Text("user_email", cfg.UserEmail)
        .Text("ui_addr", cfg.UIAddr)
        .Text("notice", cfg.Notice)
        .Text("sumatra_path", cfg.SumatraPath)
        .Text("update_feed", cfg.UpdateFeed)
        .List(
            "network_printers",
            [&](json::Reader& item) {
              NetworkPrinter p;
              ReadRecord(item, p);
              cfg.NetworkPrinters.push_back(std::move(p));
            },
            &cfg.NetworkPrintersListed);
  });
  if (!res) return Fail(res.error());
  // The panel signs the computer in and adds printers: it answers on this
  // computer alone.
  if (!cfg.UIAddr.empty() && cfg.UIAddr != "off" && !IsLoopbackHost(HostOf(cfg.UIAddr))) {
    return Fail(
        Errorf("ui_addr %q is geen adres op deze computer; gebruik 127.0.0.1:17717, [::1]:17717, "
               "localhost:17717 (een andere poort mag) of \"off\"",
               cfg.UIAddr));
  }
  return cfg;
}

Config WithPolicies(Config cfg, const Policies& policies) {
  // cfg is the caller's copy: clearing the token here leaves the saved one alone, and it counts
  // again once the policy is gone or names the saved server.
  if (policies.ServerURL && cfg.ServerURL != *policies.ServerURL) {
    // The token belongs to the server that gave it: it never goes to
    // another one.
    if (!cfg.Token.empty()) {
      cfg.Token.clear();
      cfg.Notice = kOtherServerNotice;
    }
    cfg.ServerURL = *policies.ServerURL;
  }
  return cfg;
}

Config ConfigStore::Get() const {
  std::lock_guard lock(mu_);
  return WithPolicies(cfg_, policies_);
}

Policies ConfigStore::AdminPolicies() const {
  std::lock_guard lock(mu_);
  return policies_;
}

std::vector<std::string> ConfigStore::PolicyProblems() const {
  std::lock_guard lock(mu_);
  return policy_problems_;
}

void ConfigStore::RefreshPolicies() {
  // Read before the lock is taken, so that a slow source does not hold up Get. Without a source
  // the policies are empty.
  PolicyRead read = read_policies_ ? read_policies_() : PolicyRead{};
  std::vector<std::string> news;
  {
    std::lock_guard lock(mu_);
    policies_ = std::move(read.policies);
    // The lists are compared whole: going from [A] to [A, B] logs both again, the same list logs
    // nothing, and neither does an emptied one.
    if (read.problems != policy_problems_) news = read.problems;
    policy_problems_ = std::move(read.problems);
  }
  for (const std::string& problem : news) Logf("%s", problem);
}

// Applies change; a list that held an entry before or after stays a list.
void ConfigStore::applyLocked(const std::function<void(Config&)>& change) {
  bool listed = !cfg_.NetworkPrinters.empty();
  // change runs with mu_ held and must not call the store's locking methods, as the mutex is not
  // recursive.
  change(cfg_);
  if (listed || !cfg_.NetworkPrinters.empty()) cfg_.NetworkPrintersListed = true;
}

Result<void> ConfigStore::Update(const std::function<void(Config&)>& change) {
  Result<void> saved;
  {
    std::lock_guard lock(mu_);
    applyLocked(change);
    cfg_.ServerURL = NormaliseServerURL(cfg_.ServerURL);
    saved = saveLocked();
  }
  // Posted after the lock is released, so that a woken reader can call Get at once. A failed save
  // does not undo the change in cfg_, hence the notice in that case too.
  changed_.Post();
  return saved;
}

// Unlike Update, this leaves the server address as change set it, without trimming.
Result<void> ConfigStore::ChangeWithoutNotice(const std::function<void(Config&)>& change) {
  std::lock_guard lock(mu_);
  applyLocked(change);
  return saveLocked();
}

Result<void> ConfigStore::load() {
  std::lock_guard lock(mu_);
  auto cfg = PeekConfig(path_);
  if (!cfg) return Fail(cfg.error());
  cfg_ = std::move(*cfg);
  if (cfg_.InstallID.empty()) {
    auto bytes = os::RandomBytes(16);
    if (!bytes) return Fail(bytes.error());
    // Sixteen bytes give 32 hex digits. When saving fails the store still opens with this identity
    // in memory, and the next successful save writes it.
    cfg_.InstallID = HexLower(*bytes);
    if (auto saved = saveLocked(); !saved) Logf("waarschuwing: config niet opgeslagen: %v", saved.error());
  }
  return {};
}

Result<void> ConfigStore::saveLocked() { return save_(path_, EncodeConfig(cfg_)); }

Result<void> SaveConfigFile(const std::string& path, const std::string& text) {
  fs::path file = os::Path(path);
  if (file.has_parent_path()) {
    if (auto made = os::CreateDirs(file.parent_path()); !made) return made;
  }
  fs::path tmp = file;
  // Appended to the full name, "config.json" giving "config.json.tmp", in the same folder, so that
  // the rename stays within one file system.
  tmp += ".tmp";
  // Flushed before the rename, so that a power cut leaves the old file or the
  // new one and never an empty one. Its rights follow the folder's where the
  // installer set those (Windows).
  const auto protection = trust::ConfigProtectionAt(os::PathText(file.has_parent_path() ? file.parent_path() : "."));
  if (auto written = os::WriteFileSynced(tmp, text, protection); !written) return written;
  return os::Rename(tmp, file);
}

Result<Config> PeekConfig(const std::string& path) {
  auto content = os::ReadFile(os::Path(path));
  // Only a missing file counts as empty. Were other read errors to give defaults, load would make
  // a new identity and save over a file that exists but could not be read.
  if (!content && !errors::Is(content.error(), os::ErrNotExist())) return Fail(content.error());
  if (!content || content->empty()) return Config{};
  auto cfg = DecodeConfig(*content);
  if (!cfg) return Fail(Errorf("config %s is ongeldig: %w", path, cfg.error()));
  return cfg;
}

Result<std::shared_ptr<ConfigStore>> NewConfigStore(std::string path) {
  return NewConfigStore(std::move(path), ReadMachinePolicies);
}

Result<std::shared_ptr<ConfigStore>> NewConfigStore(std::string path, ConfigStore::PolicySource source) {
  auto store = std::make_shared<ConfigStore>(std::move(path), SaveConfigFile, std::move(source));
  // Loading comes first: on an error no policy is read and the caller gets no store.
  if (auto loaded = store->load(); !loaded) return Fail(loaded.error());
  store->RefreshPolicies();
  return store;
}

}  // namespace qb
