// The settings that an administrator fixes for the whole machine: Group
// Policy's registry key on Windows, a file of root's on Linux. They stand in
// front of the configuration file's values; nothing here writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace qb {

struct Policies {
  std::optional<std::string> ServerURL{};   // the print server, completed with https://
  std::optional<bool> AllowSignOut{};       // unset: allowed
  std::optional<std::string> DeviceName{};  // a template: %COMPUTERNAME% stands for the host name
  std::optional<bool> ShowTestPrint{};      // unset: shown
  std::optional<std::string> UpdateFeed{};  // the address of the update feed

  [[nodiscard]] bool SignOutAllowed() const { return AllowSignOut.value_or(true); }
  [[nodiscard]] bool TestPrintShown() const { return ShowTestPrint.value_or(true); }
  // The status snapshot's names of the settings that are fixed, in this
  // order: "server_url", "allow_sign_out", "device_name", "show_test_print",
  // "update_feed".
  [[nodiscard]] std::vector<std::string> Managed() const;
  bool operator==(const Policies&) const = default;
};

// What a value that a policy fixes says beside it, on the page and in the
// command line's texts.
inline constexpr const char* kSetByAdministrator = "(ingesteld door de beheerder)";
inline constexpr const char* kSignOutDisabled = "Afmelden is uitgeschakeld door de beheerder.";
inline constexpr const char* kTestPrintDisabled = "Testbonnen zijn uitgeschakeld door de beheerder.";

// The policies as read, and each value or source that was left out, with
// why, for the agent log.
struct PolicyRead {
  Policies policies;
  std::vector<std::string> problems;
};

// The policies in an object of raw values (texts, numbers, booleans) under
// their names, which match without regard to letter case. A value of the
// wrong type, or an address that is no http(s) address, is left out with a
// problem; an empty text counts as not set. where names the source in the
// problems.
PolicyRead DecodePolicies(const json::Value& values, std::string_view where);

// The device name of a template: every %COMPUTERNAME% (in any letter case)
// becomes the host name.
std::string ExpandDeviceName(std::string_view templ, std::string_view host);

// Why a policy file with these facts is not to be trusted, or empty: it
// must be a regular file of root's (or of the account given as self, where
// allowed) that no group or other account may write.
std::string PolicyFileDistrust(bool regular, std::uint32_t owner, std::uint32_t mode,
                               std::optional<std::uint32_t> self);

// Where this platform keeps the machine's policies: the key under
// HKEY_LOCAL_MACHINE, or the file's path.
std::string PolicyLocation();
// For a host that tests the policies: another place (a key of its own, a
// file of its own, which may then also belong to the account that runs).
// An empty location goes back to the machine's. The programs never call it.
void SetPolicyLocationForTests(std::string location);

// Reads the policies at PolicyLocation(); a missing key or file means none.
PolicyRead ReadMachinePolicies();

}  // namespace qb
