// The browser that shows the panel as an app window on Windows: Microsoft
// Edge, else Google Chrome, found through the "App Paths" registry keys and
// their usual install folders.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qb::desktop {

// What the search asks of the system; the Windows file fills it in.
struct BrowserLookup {
  // The default value of App Paths\<exe> under HKCU, then HKLM.
  std::function<std::optional<std::string>(const std::string& exe)> app_path;
  std::function<bool(const std::string& path)> exists;
  std::function<std::optional<std::string>(const std::string& name)> env;
};

// The first browser file that exists, in this order: Edge through App Paths,
// Edge in Program Files (x86), Program Files and the local application data;
// then Chrome the same way. nullopt when there is none.
std::optional<std::string> FindAppBrowser(const BrowserLookup& lookup);

// The arguments that open address as an app window with a profile of its own.
std::vector<std::string> AppWindowArguments(const std::string& address, const std::string& profile_dir);

// The lookup on this system (Windows only).
BrowserLookup SystemBrowserLookup();

}  // namespace qb::desktop
