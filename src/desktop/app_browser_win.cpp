// The browser lookup on Windows: the registry's App Paths and the file system.
#include <windows.h>

#include <vector>

#include "base/os.h"
#include "base/win_util.h"
#include "desktop/app_browser.h"

namespace qb::desktop {
namespace {

// The key's default value; a REG_EXPAND_SZ is expanded and read as REG_SZ.
std::optional<std::string> appPathIn(HKEY root, const std::string& exe) {
  const std::wstring key = win::Widen("Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + exe);
  DWORD size = 0;
  if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::vector<wchar_t> buf(size / sizeof(wchar_t) + 1);
  size = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
  if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buf.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::string path = win::Narrow(std::wstring(buf.data()));
  // Some installers write the path in quotes.
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"') path = path.substr(1, path.size() - 2);
  return path;
}

}  // namespace

BrowserLookup SystemBrowserLookup() {
  BrowserLookup lookup;
  lookup.app_path = [](const std::string& exe) -> std::optional<std::string> {
    if (auto user = appPathIn(HKEY_CURRENT_USER, exe)) return user;
    return appPathIn(HKEY_LOCAL_MACHINE, exe);
  };
  lookup.exists = [](const std::string& path) {
    const DWORD attributes = GetFileAttributesW(win::Widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  };
  lookup.env = [](const std::string& name) { return os::GetEnv(name); };
  return lookup;
}

}  // namespace qb::desktop
