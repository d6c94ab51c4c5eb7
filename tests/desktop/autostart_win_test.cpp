// The Run-key switch on Wine's registry, in a key of the test's own.
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "base/win_util.h"
#include "desktop/autostart_run_key.h"
#include "support/result_matchers.h"

namespace qb::desktop {
namespace {

using test::MessageHas;

// Drives the Run-key switch against a real registry, under a key that belongs to this process. The
// fixture builds the switch for that key, while Put and Get go to the registry directly, so what
// the switch writes is checked apart from its own reading. The tests cover switching on and off,
// entries under other names and an unknown program path.
constexpr const char* kProgram = "C:\\Program Files\\Quillbark\\quillbark.exe";

class RunKeyWinTest : public ::testing::Test {
 protected:
  // The process id keeps test programs running at the same time out of each other's key.
  RunKeyWinTest() : key_("Software\\Quillbark-test-" + std::to_string(GetCurrentProcessId()) + "\\Run") {}
  // Removes the parent with everything below it, also after a failed check.
  ~RunKeyWinTest() override { RegDeleteTreeW(HKEY_CURRENT_USER, win::Widen(Parent()).c_str()); }

  // Cuts at the last backslash: Software\Quillbark-test-42\Run gives Software\Quillbark-test-42.
  std::string Parent() const { return key_.substr(0, key_.rfind('\\')); }
  // Passing nullopt stands for a program path that cannot be found.
  std::unique_ptr<Autostart> Switch(std::optional<std::string> program = kProgram) const {
    return NewRunKeyAutostart([program] { return program; }, key_);
  }
  // Creates the key when it is not there yet, so a test can call this before any switch has run.
  // For REG_DWORD the data text is ignored and the number 1 is stored.
  void Put(const std::string& name, const std::string& data, DWORD type = REG_SZ) const {
    HKEY k = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, win::Widen(key_).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
        ERROR_SUCCESS);
    const std::wstring w = win::Widen(data);
    if (type == REG_DWORD) {
      DWORD one = 1;
      RegSetValueExW(k, win::Widen(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    } else {
      RegSetValueExW(k, win::Widen(name).c_str(), 0, type, reinterpret_cast<const BYTE*>(w.c_str()),
                     static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(k);
  }
  // The value's type and text, or nullopt when it is not there.
  std::optional<std::pair<DWORD, std::string>> Get(const std::string& name) const {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, win::Widen(key_).c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    std::vector<wchar_t> buf(1024);
    // Counted in bytes, not characters. A value that does not fit makes the query fail, and Get
    // then returns nullopt as if it were absent.
    DWORD size = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
    DWORD type = 0;
    const LSTATUS rc =
        RegQueryValueExW(k, win::Widen(name).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size);
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS) return std::nullopt;
    // Built from the pointer, so the text stops at the first zero and the stored terminator is
    // left out.
    return std::make_pair(type, win::Narrow(std::wstring(buf.data())));
  }

  std::string key_;
};

TEST_F(RunKeyWinTest, OnAndOff) {
  auto autostart = Switch();
  EXPECT_EQ(autostart->Enabled(), false);  // no key at all
  EXPECT_TRUE(autostart->Set(false));      // nothing to remove, key or no key

  ASSERT_TRUE(autostart->Set(true));
  const auto written = Get("quillbark");
  ASSERT_TRUE(written);
  EXPECT_EQ(written->first, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(written->second, "\"C:\\Program Files\\Quillbark\\quillbark.exe\" --hidden");
  EXPECT_EQ(autostart->Enabled(), true);

  ASSERT_TRUE(autostart->Set(false));
  EXPECT_FALSE(Get("quillbark"));
  EXPECT_EQ(autostart->Enabled(), false);
  EXPECT_TRUE(autostart->Set(false));
}

TEST_F(RunKeyWinTest, AnEntryUnderAnotherName) {
  Put("Teller", "1", REG_DWORD);
  Put("Ander", "C:\\Ander\\ander.exe");
  Put("Kassa", "\"c:\\program files\\QUILLBARK\\quillbark.exe\" --hidden");
  auto autostart = Switch();
  EXPECT_EQ(autostart->Enabled(), true);  // letter case aside

  ASSERT_TRUE(autostart->Set(true));  // replaced by "quillbark"
  EXPECT_FALSE(Get("Kassa"));
  EXPECT_TRUE(Get("quillbark"));
  EXPECT_TRUE(Get("Ander"));

  Put("Kassa", "C:\\Program Files\\Quillbark\\quillbark.exe");  // unquoted: the program is "C:\Program"
  ASSERT_TRUE(autostart->Set(false));
  EXPECT_FALSE(Get("quillbark"));
  EXPECT_TRUE(Get("Kassa"));
  EXPECT_TRUE(Get("Teller"));

  auto unknown = Switch(std::nullopt);
  EXPECT_FALSE(unknown->Enabled());
  EXPECT_THAT(unknown->Set(true), MessageHas("autostart: get executable path: "));
}

}  // namespace
}  // namespace qb::desktop
