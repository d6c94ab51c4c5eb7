/*
 * Looks for a browser through the callbacks in BrowserLookup, so the search order stays apart from
 * the Windows calls, and builds the switches for the app window.
 */
#include "desktop/app_browser.h"

namespace qb::desktop {

std::optional<std::string> FindAppBrowser(const BrowserLookup& lookup) {
  struct Browser {
    const char* exe;
    const char* folder;  // below the install root
  };
  const Browser browsers[] = {{"msedge.exe", "Microsoft\\Edge\\Application\\msedge.exe"},
                              {"chrome.exe", "Google\\Chrome\\Application\\chrome.exe"}};
  for (const Browser& b : browsers) {
    // A registered path whose file is gone does not end the search; the install folders are tried
    // next.
    if (auto path = lookup.app_path(b.exe); path && !path->empty() && lookup.exists(*path)) return path;
    for (const char* root : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
      auto base = lookup.env(root);
      // Without a base the path would start with a backslash, at the root of the current drive.
      if (!base || base->empty()) continue;
      std::string path = *base;
      if (path.back() != '\\') path += '\\';
      path += b.folder;
      if (lookup.exists(path)) return path;
    }
  }
  return std::nullopt;
}

std::vector<std::string> AppWindowArguments(const std::string& address, const std::string& profile_dir) {
  // A separate profile folder keeps this window out of a browser that the user already has
  // running.
  return {"--app=" + address, "--user-data-dir=" + profile_dir, "--window-size=520,760", "--no-first-run",
          "--no-default-browser-check"};
}

}  // namespace qb::desktop
