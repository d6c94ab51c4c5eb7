// The browser lookup on Wine's registry and file system.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>

#include "base/os.h"
#include "base/win_util.h"
#include "desktop/app_browser.h"
#include "support/scratch.h"

namespace qb::desktop {
namespace {

TEST(AppBrowserWinTest, AppPathsOfTheCurrentUser) {
  test::ScratchDir dir;
  const std::string edge = dir.Text("Edge Beta\\msedge.exe");
  (void)os::CreateDirs(os::Path(dir.Text("Edge Beta")));
  std::ofstream(os::Path(edge)) << "MZ";
  const std::wstring key = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  const std::wstring quoted = win::Widen("\"" + edge + "\"");
  RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(quoted.c_str()),
                 static_cast<DWORD>((quoted.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(k);

  const BrowserLookup lookup = SystemBrowserLookup();
  EXPECT_EQ(lookup.app_path("msedge.exe"), edge);
  EXPECT_TRUE(lookup.exists(edge));
  EXPECT_FALSE(lookup.exists(dir.Text("Edge Beta")));  // a folder is no browser
  EXPECT_EQ(FindAppBrowser(lookup), edge);
  RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
}

}  // namespace
}  // namespace qb::desktop
