// The Run-key switch on the Windows registry.
#include <windows.h>

#include <vector>

#include "base/format.h"
#include "base/os.h"
#include "base/win_util.h"
#include "desktop/autostart_run_key.h"

namespace qb::desktop {
namespace {

// The value name that Set writes. The search does not depend on it: find goes by the program in
// the command.
constexpr const wchar_t* kValueName = L"quillbark";

// The registry functions return their error code and do not set the last error, so callers pass
// that code in.
Error systemError(const char* what, LSTATUS code) {
  return Errorf("autostart: %s: %s", what, win::SystemMessage(static_cast<unsigned long>(code)));
}

// TRUE ignores letter case, by ordinal rules that do not vary with the user's language. Only the
// spelling is compared, so a short 8.3 name differs from the long name of the same file.
bool samePath(const std::string& a, const std::string& b) {
  const std::wstring wa = win::Widen(a);
  const std::wstring wb = win::Widen(b);
  return CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(), static_cast<int>(wb.size()), TRUE) ==
         CSTR_EQUAL;
}

// An open registry key, closed with its owner.
struct Key {
  // Null until a registry call fills it through &h, so a failed open leaves the destructor nothing
  // to close.
  HKEY h = nullptr;
  Key() = default;
  // A copy would close the same handle a second time.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (h != nullptr) RegCloseKey(h);
  }
};

struct Found {
  std::wstring name;  // empty: no entry
};

// Keeps no on/off state of its own: both Enabled and Set ask for the program's path and search the
// key afresh, so changes made by other programs are seen.
class RunKeyAutostart final : public Autostart {
 public:
  RunKeyAutostart(std::function<std::optional<std::string>()> program, std::string key)
      : program_(std::move(program)), key_(win::Widen(key)) {}

  [[nodiscard]] Result<bool> Enabled() const override {
    auto program = programPath();
    if (!program) return Fail(program.error());
    auto found = find(*program);
    if (!found) return Fail(found.error());
    return !found->name.empty();
  }

  Result<void> Set(bool on) override {
    auto program = programPath();
    if (!program) return Fail(program.error());
    if (on) {
      // The quoting keeps a path with blanks whole. Unquoted, RunCommandProgram would read
      // C:\Program Files\q.exe as C:\Program, and find would miss the entry.
      const std::wstring command = win::Widen(QuoteWindowsArgument(*program) + " " + QuoteWindowsArgument("--hidden"));
      Key key;
      // Opens the key, or creates it when the user has none yet.
      LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                                   &key.h, nullptr);
      if (rc != ERROR_SUCCESS) return Fail(systemError("open registry key", rc));
      // An entry under another name would start the program a second time at log-on. A failed
      // search does not stop the write either.
      if (auto found = find(*program); found && !found->name.empty() && found->name != kValueName) {
        RegDeleteValueW(key.h, found->name.c_str());  // a failure here is passed over
      }
      // The size is in bytes and includes the closing zero: a command of 10 characters gives (10 +
      // 1) * 2 = 22.
      rc = RegSetValueExW(key.h, kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                          static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
      if (rc != ERROR_SUCCESS) return Fail(systemError("write registry value", rc));
      return {};
    }
    auto found = find(*program);
    if (!found) return Fail(found.error());
    // Nothing to remove counts as success, so switching off twice is no error.
    if (found->name.empty()) return {};
    Key key;
    LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, KEY_SET_VALUE, &key.h);
    // The key, or the value below, may vanish after find has seen it; that is the wanted outcome
    // already.
    if (rc == ERROR_FILE_NOT_FOUND) return {};
    if (rc != ERROR_SUCCESS) return Fail(systemError("open registry key", rc));
    rc = RegDeleteValueW(key.h, found->name.c_str());
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return Fail(systemError("delete registry value", rc));
    return {};
  }

 private:
  [[nodiscard]] Result<std::string> programPath() const {
    auto program = program_();
    // Read straight after program_ has failed, before another system call can replace the last
    // error.
    if (!program) return Fail(Errorf("autostart: get executable path: %s", win::SystemMessage(GetLastError())));
    return *program;
  }

  // This program's entry: the first string value, in the registry's order,
  // whose command names the program (letter case aside), under any name.
  [[nodiscard]] Result<Found> find(const std::string& program) const {
    Key key;
    LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, KEY_READ, &key.h);
    // Without a Run key there are no entries, which is an answer and not a failure.
    if (rc == ERROR_FILE_NOT_FOUND) return Found{};
    if (rc != ERROR_SUCCESS) return Fail(systemError("open registry key", rc));
    DWORD count = 0;
    DWORD longest_name = 0;
    DWORD longest_data = 0;
    rc = RegQueryInfoKeyW(key.h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longest_name,
                          &longest_data, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) return Fail(systemError("list registry values", rc));
    // The longest name is reported in characters without its closing zero, hence the + 1; the data
    // length below is in bytes.
    std::vector<wchar_t> name(longest_name + 1);
    std::vector<BYTE> data(longest_data + sizeof(wchar_t));
    for (DWORD i = 0; i < count; ++i) {
      // RegEnumValueW overwrites both lengths with those of the value read, so they are set again
      // in each round; otherwise a short value would leave too little room for a longer one. On
      // return name_len no longer counts the closing zero.
      DWORD name_len = static_cast<DWORD>(name.size());
      DWORD data_len = static_cast<DWORD>(data.size() - sizeof(wchar_t));
      DWORD type = 0;
      rc = RegEnumValueW(key.h, i, name.data(), &name_len, nullptr, &type, data.data(), &data_len);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc != ERROR_SUCCESS) return Fail(systemError("list registry values", rc));
      if (type != REG_SZ && type != REG_EXPAND_SZ) continue;
      // Bytes become characters here: 22 bytes give 11. Stored strings may end in no zero, one or
      // several, so the loop below strips what is there.
      std::wstring command(reinterpret_cast<const wchar_t*>(data.data()), data_len / sizeof(wchar_t));
      while (!command.empty() && command.back() == L'\0') command.pop_back();
      if (samePath(RunCommandProgram(win::Narrow(command)), program)) {
        return Found{std::wstring(name.data(), name_len)};
      }
    }
    return Found{};
  }

  std::function<std::optional<std::string>()> program_;
  std::wstring key_;
};

}  // namespace

std::unique_ptr<Autostart> NewRunKeyAutostart(std::function<std::optional<std::string>()> program, std::string key) {
  return std::make_unique<RunKeyAutostart>(std::move(program), std::move(key));
}

std::unique_ptr<Autostart> NewSystemAutostart() {
  return NewRunKeyAutostart([] { return os::ExecutablePath(); });
}

}  // namespace qb::desktop
