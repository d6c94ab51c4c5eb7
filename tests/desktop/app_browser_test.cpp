// Which browser shows the app window, and with which arguments.
#include "desktop/app_browser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

namespace qb::desktop {
namespace {

// Runs the browser search against a made-up machine: App Paths entries, a set of existing files
// and environment variables. Lookup() wraps these containers in the callbacks FindAppBrowser asks,
// so each test step changes the containers and searches again. The callbacks point back into the
// struct, which therefore has to outlive every lookup made from it. A separate test pins the
// argument list for the app window.
struct FakeSystem {
  std::map<std::string, std::string> app_paths;
  std::set<std::string> files;
  // LOCALAPPDATA ends in a backslash and the other two do not, while the expected paths have a
  // single separator in both cases.
  std::map<std::string, std::string> env{{"ProgramFiles(x86)", "C:\\Program Files (x86)"},
                                         {"ProgramFiles", "C:\\Program Files"},
                                         {"LOCALAPPDATA", "C:\\Users\\kassa\\AppData\\Local\\"}};
  BrowserLookup Lookup() {
    BrowserLookup l;
    l.app_path = [this](const std::string& exe) -> std::optional<std::string> {
      auto it = app_paths.find(exe);
      if (it == app_paths.end()) return std::nullopt;
      return it->second;
    };
    l.exists = [this](const std::string& path) { return files.contains(path); };
    l.env = [this](const std::string& name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    return l;
  }
};

TEST(AppBrowserTest, EdgeFirstThenChrome) {
  FakeSystem sys;
  // The folders are known here but hold no file, so a candidate path alone is not enough.
  EXPECT_FALSE(FindAppBrowser(sys.Lookup()));

  sys.files.insert("C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe");
  EXPECT_EQ(FindAppBrowser(sys.Lookup()), "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe");

  // Edge in the user's folder beats Chrome in Program Files: the browser counts before the folder.
  sys.files.insert("C:\\Users\\kassa\\AppData\\Local\\Microsoft\\Edge\\Application\\msedge.exe");
  EXPECT_EQ(FindAppBrowser(sys.Lookup()), "C:\\Users\\kassa\\AppData\\Local\\Microsoft\\Edge\\Application\\msedge.exe");

  sys.files.insert("C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe");
  EXPECT_EQ(FindAppBrowser(sys.Lookup()), "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe");

  // App Paths wins, but only when its file exists.
  sys.app_paths["msedge.exe"] = "D:\\Edge\\msedge.exe";
  EXPECT_EQ(FindAppBrowser(sys.Lookup()), "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe");
  sys.files.insert("D:\\Edge\\msedge.exe");
  EXPECT_EQ(FindAppBrowser(sys.Lookup()), "D:\\Edge\\msedge.exe");
}

TEST(AppBrowserTest, TheAppWindowsArguments) {
  // ElementsAre fixes both order and number. Each element is one whole argument, so the paths
  // carry no quotes here.
  EXPECT_THAT(AppWindowArguments("http://127.0.0.1:5000/?launch=ab", "C:\\Users\\k\\AppData\\Local\\Quillbark\\window"),
              ::testing::ElementsAre("--app=http://127.0.0.1:5000/?launch=ab",
                                     "--user-data-dir=C:\\Users\\k\\AppData\\Local\\Quillbark\\window",
                                     "--window-size=520,760", "--no-first-run", "--no-default-browser-check"));
}

}  // namespace
}  // namespace qb::desktop
