// The configuration record and its store: one JSON file, replaced whole on
// every save, with a change notice after every update.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/sync.h"
#include "core/policy/policy.h"

namespace qb {

struct NetworkPrinter {
  std::string Name;
  std::string Host;
  std::int64_t Port = 0;
};

struct Config {
  std::string ServerURL;
  std::string Token;
  std::string InstallID;
  std::string DeviceName;
  std::string TeamName;
  std::string UserEmail;
  std::string UIAddr;
  std::string Notice;
  std::string SumatraPath;
  std::string UpdateFeed;  // "update_feed": the update feed's address, when no policy names one
  std::vector<NetworkPrinter> NetworkPrinters;
  // An empty list is written as null until it has held an entry; a list
  // whose last entry was removed is written as []. Loading and every change
  // through the store keep this up to date.
  bool NetworkPrintersListed = false;

  [[nodiscard]] bool LoggedIn() const { return !ServerURL.empty() && !Token.empty(); }
  [[nodiscard]] std::string UIAddress() const { return UIAddr.empty() ? "127.0.0.1:17717" : UIAddr; }
};

// A network printer's JSON form ("name", "host", "port"), written and read.
json::Value ToJSON(const NetworkPrinter& p);
void ReadRecord(json::Reader& r, NetworkPrinter& p);

// The file's text for a configuration (indented, no trailing line feed).
std::string EncodeConfig(const Config& cfg);
// Reads the file's text into a configuration.
Result<Config> DecodeConfig(std::string_view text);
// The configuration in the file at path, read and never written: a missing
// or empty file gives the defaults.
Result<Config> PeekConfig(const std::string& path);

// Saves the file's text for a configuration at path: a new file, flushed to
// the disk, that takes the old one's place.
Result<void> SaveConfigFile(const std::string& path, const std::string& text);

class ConfigStore {
 public:
  // How the store saves the file's text at its path: SaveConfigFile, unless
  // a caller keeps the configuration elsewhere (the panel's fuzz target
  // keeps it in memory).
  using Saver = std::function<Result<void>(const std::string& path, const std::string& text)>;

  // Where the administrator's policies come from: the machine's, unless a
  // caller tests them.
  using PolicySource = std::function<PolicyRead()>;

  explicit ConfigStore(std::string path, Saver save = SaveConfigFile, PolicySource policies = ReadMachinePolicies)
      : path_(std::move(path)), save_(std::move(save)), read_policies_(std::move(policies)) {}

  [[nodiscard]] const std::string& Path() const { return path_; }
  // A copy of the configuration in force: the file's values with the
  // administrator's policies in front. A policy's server address replaces
  // the saved one; a token that was given by another server than that one
  // does not count, and the notice asks for a new sign-in.
  [[nodiscard]] Config Get() const;
  // The policies as last read.
  [[nodiscard]] Policies AdminPolicies() const;
  // The policies that were left out at the last reading, and why.
  [[nodiscard]] std::vector<std::string> PolicyProblems() const;
  // Reads the policies again (at every loop cycle's start); a value or
  // source that is left out is logged once, until that changes.
  void RefreshPolicies();
  // Applies change to the file's values (never to a policy), trims the
  // server address, saves and posts a change notice (also when saving
  // failed); returns the save error.
  Result<void> Update(const std::function<void(Config&)>& change);
  // Applies change and saves under the lock, without a change notice (the
  // job loop's write of the names that the server reported).
  Result<void> ChangeWithoutNotice(const std::function<void(Config&)>& change);
  // The change notices; read by the agent supervisor only.
  Notice& Changed() { return changed_; }

 private:
  friend Result<std::shared_ptr<ConfigStore>> NewConfigStore(std::string path, PolicySource source);
  Result<void> load();
  void applyLocked(const std::function<void(Config&)>& change);
  Result<void> saveLocked();

  const std::string path_;
  const Saver save_;
  const PolicySource read_policies_;
  mutable std::mutex mu_;
  Config cfg_;
  Policies policies_;
  std::vector<std::string> policy_problems_;  // as last logged
  Notice changed_;
};

// The notice of a sign-in that the administrator's server address has
// replaced.
inline constexpr const char* kOtherServerNotice =
    "De beheerder heeft een andere printserver ingesteld. Log opnieuw in.";

// The configuration in force for the file's values and the policies.
Config WithPolicies(Config cfg, const Policies& policies);

// Opens the store with the file loaded (a new install identity is made and
// saved when there is none), or the load error.
Result<std::shared_ptr<ConfigStore>> NewConfigStore(std::string path);
// The same with the policies from source.
Result<std::shared_ptr<ConfigStore>> NewConfigStore(std::string path, ConfigStore::PolicySource source);

}  // namespace qb
