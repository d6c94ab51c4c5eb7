// The configuration file holds the sign-in token, and ProgramData lets every
// local user read: each save gives it a protected DACL of its own. Wine 8
// keeps no descriptor of its own for a file: it turns the DACL into the
// file's mode bits and shows those as a DACL again (the owner, SYSTEM, and
// Everyone when others may read). So under Wine the test sees what those
// bits can show: full control for the owner and SYSTEM, nothing for anyone
// else.
#include <windows.h>
// windows.h first: the security headers build on its types.
#include <aclapi.h>
#include <sddl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "base/win_util.h"
#include "core/config/config.h"
#include "support/result_matchers.h"
#include "support/scratch.h"

namespace qb {
namespace {

using test::IsOk;
using test::MessageHas;

std::string sidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "?";
  std::string out = win::Narrow(text);
  LocalFree(text);
  return out;
}

std::string processUser() { return win::UserSidOf(GetCurrentProcess()); }

// The file's DACL as the SIDs it gives full control, not inherited, and
// whether it has any other entry.
struct Dacl {
  std::set<std::string> full_control;
  bool other_entries = false;
  std::string text;  // in SDDL, for the failure message
};

Dacl readDacl(const std::string& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD got = GetNamedSecurityInfoW(win::Widen(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                          nullptr, &dacl, nullptr, &sd);
  EXPECT_EQ(got, static_cast<DWORD>(ERROR_SUCCESS));
  Dacl out;
  if (got != ERROR_SUCCESS) return out;
  wchar_t* sddl = nullptr;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &sddl,
                                                           nullptr)) {
    out.text = win::Narrow(sddl);
    LocalFree(sddl);
  }
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<ACE_HEADER*>(ace);
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE && (header->AceFlags & INHERITED_ACE) == 0 &&
        (allowed->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS) {
      out.full_control.insert(sidText(const_cast<DWORD*>(&allowed->SidStart)));
    } else {
      out.other_entries = true;
    }
  }
  LocalFree(sd);
  return out;
}

TEST(ConfigAclTest, EverySaveLeavesTheFileToItsOwner) {
  test::ScratchDir dir;
  const std::string path = dir.Text("config.json");
  // A left-over ".tmp" from a failed save, readable by everyone, must not
  // lend its rights to the next save.
  std::ofstream(dir.path() / "config.json.tmp") << "{}";
  auto store = NewConfigStore(path);  // the first load saves the install identity
  ASSERT_THAT(store, IsOk());
  for (int save = 0; save < 2; ++save) {
    SCOPED_TRACE(save);
    const Dacl d = readDacl(path);
    EXPECT_FALSE(d.other_entries) << d.text;
    EXPECT_THAT(d.full_control, ::testing::IsSupersetOf({processUser(), std::string("S-1-5-18")}));
    for (const std::string& sid : d.full_control) {
      EXPECT_THAT(sid, ::testing::AnyOf(processUser(), "S-1-5-18", "S-1-5-32-544"));
    }
    ASSERT_TRUE((*store)->Update([](Config& c) { c.Token = "geheim"; }));
  }
}

TEST(ConfigAclTest, ASaveWaitsForAMomentaryHoldOfTheFile) {
  test::ScratchDir dir;
  const std::string path = dir.Text("config.json");
  auto store = NewConfigStore(path);
  ASSERT_THAT(store, IsOk());
  // As antivirus or the indexer do: the file opened without sharing its
  // deletion, for a moment, then for longer than a save waits.
  const auto hold = [&path] {
    return win::UniqueHandle(CreateFileW(win::Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  };
  {
    win::UniqueHandle held = hold();
    ASSERT_TRUE(held);
    std::thread release([&held] {
      Sleep(300);
      held.reset();
    });
    auto saved = (*store)->Update([](Config& c) { c.Token = "na-even-wachten"; });
    release.join();
    EXPECT_THAT(saved, IsOk());
  }
  win::UniqueHandle held = hold();
  ASSERT_TRUE(held);
  auto refused = (*store)->Update([](Config& c) { c.Token = "te-lang"; });
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused, MessageHas("rename "));
  held.reset();
  EXPECT_THAT(test::ReadAll(os::Path(path)), ::testing::HasSubstr("na-even-wachten"));
}

}  // namespace
}  // namespace qb
