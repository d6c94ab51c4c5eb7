// Windows: the policies are values of HKLM\SOFTWARE\Policies\Quillbark, where
// Group Policy and Intune write them; only the administrators may change it.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/win_util.h"
#include "core/policy/policy.h"
#include "core/policy/policy_location.h"

namespace qb {
namespace {

constexpr const char* kPolicyKey = "SOFTWARE\\Policies\\Quillbark";

// An open registry key, closed when it goes out of scope.
class Key {
 public:
  explicit Key(HKEY key) : key_(key) {}
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { RegCloseKey(key_); }
  [[nodiscard]] HKEY get() const { return key_; }

 private:
  HKEY key_;
};

}  // namespace

std::string PolicyLocation() { return policy_detail::LocationForTests().value_or(kPolicyKey); }

PolicyRead ReadMachinePolicies() {
  const std::string key_name = PolicyLocation();
  const std::string where = "HKLM\\" + key_name;
  PolicyRead read;
  HKEY opened = nullptr;
  // The 64-bit view, where the system's Group Policy writes.
  const LONG open =
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, win::Widen(key_name).c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &opened);
  if (open == ERROR_FILE_NOT_FOUND) return read;
  if (open != ERROR_SUCCESS) {
    read.problems.push_back(Sprintf("beheerbeleid %s niet te lezen: %s", where, win::SystemMessage(open)));
    return read;
  }
  Key key(opened);
  DWORD name_max = 0;
  DWORD data_max = 0;
  if (const LONG info = RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         &name_max, &data_max, nullptr, nullptr);
      info != ERROR_SUCCESS) {
    read.problems.push_back(Sprintf("beheerbeleid %s niet te lezen: %s", where, win::SystemMessage(info)));
    return read;
  }
  json::Value values = json::Value::object();
  std::vector<wchar_t> name(name_max + 1);
  std::vector<BYTE> data(data_max + sizeof(wchar_t));
  for (DWORD i = 0;; ++i) {
    DWORD name_len = static_cast<DWORD>(name.size());
    DWORD data_len = static_cast<DWORD>(data.size() - sizeof(wchar_t));
    DWORD type = 0;
    const LONG got = RegEnumValueW(key.get(), i, name.data(), &name_len, nullptr, &type, data.data(), &data_len);
    if (got == ERROR_NO_MORE_ITEMS) break;
    // A value that grew since the key was measured is read at the next
    // cycle's start.
    if (got != ERROR_SUCCESS) continue;
    const std::string value_name = win::Narrow(std::wstring_view(name.data(), name_len));
    switch (type) {
      case REG_SZ:
      case REG_EXPAND_SZ: {
        // Without its terminating zero, which a writer may have left out.
        std::wstring_view text(reinterpret_cast<const wchar_t*>(data.data()), data_len / sizeof(wchar_t));
        while (!text.empty() && text.back() == L'\0') text.remove_suffix(1);
        values[value_name] = win::Narrow(text);
        break;
      }
      case REG_DWORD:
        if (data_len == sizeof(DWORD)) {
          DWORD number = 0;
          std::memcpy(&number, data.data(), sizeof number);
          values[value_name] = static_cast<std::int64_t>(number);
        }
        break;
      default:
        // Of a type that no policy has: read as the wrong type.
        values[value_name] = json::Value::array();
        break;
    }
  }
  return DecodePolicies(values, where);
}

}  // namespace qb
