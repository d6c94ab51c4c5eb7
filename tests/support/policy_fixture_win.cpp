#include <windows.h>

#include "base/win_util.h"
#include "core/policy/policy.h"
#include "support/policy_fixture.h"

namespace qb::test {

PolicyFixture::PolicyFixture(const json::Value& values)
    : location_("SOFTWARE\\Policies\\Quillbark-test-" + std::to_string(GetCurrentProcessId())) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, win::Widen(location_).c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                      nullptr, &key, nullptr) == ERROR_SUCCESS) {
    for (const auto& [name, value] : values.items()) {
      const std::wstring wide_name = win::Widen(name);
      if (value.is_string()) {
        const std::wstring text = win::Widen(value.get<std::string>());
        RegSetValueExW(key, wide_name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
      } else {
        const auto number = static_cast<DWORD>(value.get<std::int64_t>());
        RegSetValueExW(key, wide_name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
      }
    }
    RegCloseKey(key);
  }
  SetPolicyLocationForTests(location_);
}

PolicyFixture::~PolicyFixture() {
  SetPolicyLocationForTests("");
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, win::Widen(location_).c_str());
}

}  // namespace qb::test
