// The registry's policies under Wine, with a key of the test's own that it
// writes as Group Policy would.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/win_util.h"
#include "core/policy/policy.h"

namespace qb {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Gives each test a registry key of its own under HKEY_LOCAL_MACHINE and points the policy reader
// at it. Writing there needs sufficient rights. The key is made only by tests that call Create, so
// a test can also run without one.
class PolicyRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Checked before the location is replaced. From the second test on, this also shows that the
    // empty location set in TearDown brings the default back.
    EXPECT_EQ(PolicyLocation(), "SOFTWARE\\Policies\\Quillbark");
    SetPolicyLocationForTests(key_name_);
  }
  void TearDown() override {
    // Removes the key with its values, so nothing carries over to the next test. The result is
    // ignored because a test may not have made the key.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, win::Widen(key_name_).c_str());
    SetPolicyLocationForTests("");
  }

  // Opens the key for writing in the 64-bit view, whatever the bitness of the test program. The
  // caller closes the handle, and does so before the policies are read.
  HKEY Create() {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, win::Widen(key_name_).c_str(), 0, nullptr, 0,
                              KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    return key;
  }
  static void Text(HKEY key, const wchar_t* name, const std::wstring& value, DWORD type = REG_SZ) {
    // The registry wants the size in bytes with the closing null included: a text of 5 characters
    // gives (5 + 1) * 2 = 12.
    RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  static void Number(HKEY key, const wchar_t* name, DWORD value) {
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }

  // The process id keeps test programs that run at the same time out of each other's key.
  const std::string key_name_ = "SOFTWARE\\Policies\\Quillbark-test-" + std::to_string(GetCurrentProcessId());
};

TEST_F(PolicyRegistryTest, TheValuesAsGroupPolicyWritesThem) {
  HKEY key = Create();
  Text(key, L"ServerURL", L"https://print.example/");
  Number(key, L"AllowSignOut", 0);
  Text(key, L"DeviceName", L"Kassa %COMPUTERNAME%", REG_EXPAND_SZ);
  // Registry value names do not depend on case, so this one is found as ShowTestPrint.
  Number(key, L"SHOWTESTPRINT", 1);
  Text(key, L"UpdateFeed", L"https://updates.example/feed.json");
  RegCloseKey(key);
  const PolicyRead read = ReadMachinePolicies();
  EXPECT_THAT(read.problems, IsEmpty());
  const Policies& p = read.policies;
  // The slash at the end of the written address is gone.
  EXPECT_EQ(p.ServerURL, "https://print.example");
  EXPECT_EQ(p.AllowSignOut, false);
  // Left as the template: the agent puts in the computer's name itself.
  EXPECT_EQ(p.DeviceName, "Kassa %COMPUTERNAME%");
  EXPECT_EQ(p.ShowTestPrint, true);
  EXPECT_EQ(p.UpdateFeed, "https://updates.example/feed.json");
}

TEST_F(PolicyRegistryTest, NoKeyMeansNoPolicies) {
  const PolicyRead read = ReadMachinePolicies();
  EXPECT_THAT(read.problems, IsEmpty());
  EXPECT_EQ(read.policies, Policies{});
}

TEST_F(PolicyRegistryTest, AValueOfTheWrongTypeIsLeftOut) {
  HKEY key = Create();
  const BYTE bytes[] = {1, 0};
  // The bytes are of type REG_BINARY, which is refused for a switch.
  RegSetValueExW(key, L"AllowSignOut", 0, REG_BINARY, bytes, sizeof bytes);
  Number(key, L"ServerURL", 1);
  Number(key, L"ShowTestPrint", 0);
  RegCloseKey(key);
  const PolicyRead read = ReadMachinePolicies();
  ASSERT_THAT(read.problems, SizeIs(2));
  // ServerURL is reported first although AllowSignOut was written first: problems do not follow
  // the order of writing.
  EXPECT_THAT(read.problems[0], HasSubstr("ServerURL is geen tekst"));
  EXPECT_THAT(read.problems[1], HasSubstr("HKLM\\" + key_name_ + ": AllowSignOut is niet 1 of 0"));
  // The one good value is kept, and neither refused value counts as managed.
  EXPECT_THAT(read.policies.Managed(), ElementsAre("show_test_print"));
}

}  // namespace
}  // namespace qb
