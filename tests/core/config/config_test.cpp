/*
 * Checks how the configuration store loads, changes, saves and refuses its JSON file, each test in
 * a scratch folder. A test either lets NewConfigStore make the file or writes one by hand first,
 * then changes it through Update and compares what Get returns with the text on disk. Opening a
 * second store on the same path shows what survived the save. The last test leaves the fixture out
 * and passes a policy reader of its own, to follow what RefreshPolicies takes over and logs.
 */
#include "core/config/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "core/logging/log.h"
#include "support/log_capture.h"
#include "support/result_matchers.h"
#include "support/scratch.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::IsOk;
using test::MessageHas;
using test::ScratchDir;

using test::ReadAll;

// Binary mode keeps line feeds as they are on Windows too, so texts compare exactly. The stream is
// a temporary that closes at the end of the statement, before a store reads the file. It makes no
// folders: the parent must exist.
void Write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

class ConfigTest : public ::testing::Test {
 protected:
  // EXPECT and a null result, because ASSERT cannot be used in a function that returns a value.
  std::shared_ptr<ConfigStore> Open() {
    auto store = NewConfigStore(Path());
    EXPECT_THAT(store, IsOk());
    return store ? *store : nullptr;
  }
  // The Quillbark folder is not there in a fresh scratch folder. The store makes it when it first
  // saves; a test that writes the file itself has to make it first.
  std::string Path() const { return dir_.Text("Quillbark/config.json"); }
  fs::path File() const { return os::Path(Path()); }

  ScratchDir dir_;
};

TEST_F(ConfigTest, FirstStartWritesTheFileAndASecondLoadLeavesItAlone) {
  auto store = Open();
  std::string text = ReadAll(File());
  // The whole text must match: no line feed at the end, no device_name while it is empty, and null
  // rather than [] for a printer list that was never filled. Group 1 catches the install identity
  // to compare with the one in memory.
  std::regex want(
      "\\{\n  \"server_url\": \"\",\n  \"token\": \"\",\n  \"install_id\": \"([0-9a-f]{32})\",\n"
      "  \"network_printers\": null\n\\}");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, want)) << text;
  EXPECT_EQ(store->Get().InstallID, m[1]);
  EXPECT_FALSE(fs::exists(File().string() + ".tmp"));

  auto before = fs::last_write_time(File());
  // The test puts the same text back itself and only then notes the time, so a save by the second
  // load would show as a newer time even if the text came out equal.
  fs::remove(File());
  Write(File(), text);
  before = fs::last_write_time(File());
  auto again = Open();
  EXPECT_EQ(again->Get().InstallID, m[1]);
  EXPECT_EQ(ReadAll(File()), text);
  EXPECT_EQ(fs::last_write_time(File()), before);
}

TEST_F(ConfigTest, UpdateNormalisesTheServerAddressAndSavesEveryField) {
  auto store = Open();
  // The spaces around the address and both slashes at its end go after the callback has run, so
  // callers may store what the user typed.
  ASSERT_TRUE(store->Update([](Config& c) {
    c.ServerURL = "  https://print.example.nl//  ";
    c.Token = "t";
    c.DeviceName = "Kassa <1> & 2";
    c.NetworkPrinters.push_back({"Bon", "10.0.0.7", 9100});
  }));
  EXPECT_EQ(store->Get().ServerURL, "https://print.example.nl");
  std::string text = ReadAll(File());
  EXPECT_NE(text.find("\"server_url\": \"https://print.example.nl\",\n  \"token\": \"t\""), std::string::npos);
  EXPECT_NE(text.find("\"device_name\": \"Kassa \\u003c1\\u003e \\u0026 2\""), std::string::npos);
  // The pattern runs up to the last brace, which also pins network_printers as the last key in the
  // file.
  EXPECT_NE(text.find("\"network_printers\": [\n    {\n      \"name\": \"Bon\",\n      \"host\": \"10.0.0.7\",\n"
                      "      \"port\": 9100\n    }\n  ]\n}"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.back(), '}');

  // A list whose last entry was removed stays a list.
  ASSERT_TRUE(store->Update([](Config& c) { c.NetworkPrinters.clear(); }));
  EXPECT_NE(ReadAll(File()).find("\"network_printers\": []"), std::string::npos);
  auto reopened = Open();
  EXPECT_TRUE(reopened->Get().NetworkPrinters.empty());
  EXPECT_EQ(reopened->Get().DeviceName, "Kassa <1> & 2");
}

TEST_F(ConfigTest, AHandTypedTrailingSlashStaysUntilTheNextUpdate) {
  fs::create_directories(File().parent_path());
  Write(File(), R"({"server_url":"https://x.nl/","install_id":"00112233445566778899aabbccddeeff"})");
  auto store = Open();
  EXPECT_EQ(store->Get().ServerURL, "https://x.nl/");
  // A callback that changes nothing still leads to normalising and saving; loading alone keeps the
  // address as it was typed.
  ASSERT_TRUE(store->Update([](Config&) {}));
  EXPECT_EQ(store->Get().ServerURL, "https://x.nl");
}

TEST_F(ConfigTest, TwoUpdatesLeaveOneNotice) {
  auto store = Open();
  // Opening gives no notice, although the first load saves the new install identity.
  EXPECT_FALSE(store->Changed().TryTake());
  ASSERT_TRUE(store->Update([](Config& c) { c.Token = "a"; }));
  ASSERT_TRUE(store->Update([](Config& c) { c.Token = "b"; }));
  EXPECT_TRUE(store->Changed().TryTake());
  // Notices do not add up: two updates before the first take leave one, so whoever takes it must
  // read the whole configuration again.
  EXPECT_FALSE(store->Changed().TryTake());
}

TEST_F(ConfigTest, AFailedSaveReturnsItsErrorKeepsTheChangeAndStillNotifies) {
  // A folder stands where the ".tmp" file goes, so nothing can be saved.
  fs::create_directories(File().string() + ".tmp");
  // Loading succeeds although the new identity cannot be written, so a disk problem does not stop
  // the start.
  auto store = NewConfigStore(Path());
  ASSERT_THAT(store, IsOk());
  EXPECT_EQ((*store)->Get().InstallID.size(), 32U);  // made in memory all the same
  auto saved = (*store)->Update([](Config& c) { c.Token = "bewaard"; });
  EXPECT_FALSE(saved);
  // The change is not rolled back when the save fails: memory and disk differ from here on, and
  // the notice goes out so that readers follow memory.
  EXPECT_EQ((*store)->Get().Token, "bewaard");
  EXPECT_TRUE((*store)->Changed().TryTake());
  EXPECT_FALSE(fs::exists(File()));
}

TEST_F(ConfigTest, CopiesAreIndependent) {
  auto store = Open();
  ASSERT_TRUE(store->Update([](Config& c) { c.NetworkPrinters.push_back({"A", "h", 1}); }));
  Config copy = store->Get();
  // Changes an element as well as the list's length, to show that the copy shares no printers with
  // the store.
  copy.NetworkPrinters[0].Host = "anders";
  copy.NetworkPrinters.push_back({"B", "h2", 2});
  EXPECT_EQ(store->Get().NetworkPrinters.size(), 1U);
  EXPECT_EQ(store->Get().NetworkPrinters[0].Host, "h");
}

TEST_F(ConfigTest, UnknownKeysAreReadPastAndDroppedAtTheNextSave) {
  fs::create_directories(File().parent_path());
  Write(File(), R"({"Server_URL":"https://x.nl","extra":{"a":[1]},"install_id":"00112233445566778899aabbccddeeff"})");
  auto store = Open();
  EXPECT_EQ(store->Get().ServerURL, "https://x.nl");
  // A save writes the known fields only, so whatever the load read past is gone from the file
  // afterwards.
  ASSERT_TRUE(store->Update([](Config&) {}));
  EXPECT_EQ(ReadAll(File()).find("extra"), std::string::npos);
}

TEST_F(ConfigTest, InvalidFilesAreRefused) {
  fs::create_directories(File().parent_path());
  // Broken JSON, a port given as text and a file with nothing but a space: all three must fail and
  // not be taken for a first start, which would replace the file.
  for (const char* text : {"{niet json", R"({"network_printers":[{"port":"9100"}]})", " "}) {
    SCOPED_TRACE(text);
    Write(File(), text);
    auto store = NewConfigStore(Path());
    ASSERT_FALSE(store);
    std::string prefix = "config " + Path() + " is ongeldig: ";
    EXPECT_EQ(store.error().Message().rfind(prefix, 0), 0U) << store.error().Message();
    ASSERT_NE(store.error().Cause(), nullptr);
    // The message is the prefix plus the cause's own message and nothing more, and the cause stays
    // reachable through Cause().
    EXPECT_EQ(store.error().Message(), prefix + store.error().Cause()->Message());
  }
  // A folder where the file should be is a read error, returned as it is.
  fs::remove(File());
  // The file of the last round had to be removed first, as a folder cannot be made under a name in
  // use.
  fs::create_directories(File());
  auto store = NewConfigStore(Path());
  ASSERT_FALSE(store);
  EXPECT_THAT(store, ::testing::Not(MessageHas("ongeldig")));
}

TEST_F(ConfigTest, ThePanelAnswersOnThisComputerAlone) {
  fs::create_directories(File().parent_path());
  // Any 127.x.x.x address, [::1], localhost, "off" and an empty value load. A wildcard, a missing
  // host, a LAN address and another host name make the whole file invalid.
  struct Case {
    const char* addr;
    bool reads;
  } cases[] = {
      {"127.0.0.1:17717", true},
      {"127.0.0.5:8080", true},
      {"[::1]:17717", true},
      {"localhost:17717", true},
      {"off", true},
      {"", true},
      {"0.0.0.0:17717", false},
      {"[::]:17717", false},
      {":17717", false},
      {"192.168.1.20:17717", false},
      {"kassa.example.nl:17717", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    Write(File(), std::string(R"({"install_id":"x","ui_addr":")") + c.addr + "\"}");
    auto store = NewConfigStore(Path());
    EXPECT_EQ(static_cast<bool>(store), c.reads);
    if (!store) {
      EXPECT_EQ(store.error().Message(),
                Sprintf("config %s is ongeldig: ui_addr %q is geen adres op deze computer; gebruik 127.0.0.1:17717, "
                        "[::1]:17717, localhost:17717 (een andere poort mag) of \"off\"",
                        Path(), c.addr));
    }
  }
}

TEST_F(ConfigTest, NonAsciiDataFolder) {
  // The literal is split because a hex escape takes every hex digit that follows: unsplit, the "e"
  // of "es" would be read as part of \xA9.
  ScratchDir odd(
      "-Donn\xC3\xA9"
      "es");
  auto store = NewConfigStore(odd.Text("Quillbark/config.json"));
  ASSERT_THAT(store, IsOk());
  ASSERT_TRUE((*store)->Update([](Config& c) { c.Token = "x"; }));
  EXPECT_TRUE(fs::exists(odd.path() / "Quillbark" / "config.json"));
  auto again = NewConfigStore(odd.Text("Quillbark/config.json"));
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->Get().Token, "x");
}

// The policies are read again at every refresh: a change counts from then
// on, and a problem is logged once until it changes.
TEST(ConfigStorePolicies, ReadAgainAtEveryRefreshAndTheirProblemsLoggedOnce) {
  // Must exist before the store, since the first problem is already logged while loading.
  test::LogCapture log;
  ScratchDir dir;
  PolicyRead read{Policies{.AllowSignOut = false}, {"beheerbeleid x: AllowSignOut is niet 1 of 0"}};
  // The reader holds read by reference, so assigning to it below changes what the next refresh
  // finds.
  auto store = NewConfigStore(dir.Text("config.json"), [&read] { return read; });
  ASSERT_THAT(store, IsOk());
  EXPECT_FALSE((*store)->AdminPolicies().SignOutAllowed());
  (*store)->RefreshPolicies();
  read = PolicyRead{Policies{.ServerURL = "https://print.example"}, {"beheerbeleid x: ServerURL is geen tekst"}};
  // The new policy has no effect yet: Get answers from the last refresh and does not call the
  // reader.
  EXPECT_EQ((*store)->Get().ServerURL, "");
  (*store)->RefreshPolicies();
  (*store)->RefreshPolicies();
  EXPECT_EQ((*store)->Get().ServerURL, "https://print.example");
  // The new policies no longer set AllowSignOut, and without it signing out is allowed.
  EXPECT_TRUE((*store)->AdminPolicies().SignOutAllowed());
  // Four reads found a problem, the load and three refreshes, but each text appears once: the
  // first at the load, the second at the refresh that first met it.
  EXPECT_EQ(test::LogCapture::Messages(), (std::vector<std::string>{"beheerbeleid x: AllowSignOut is niet 1 of 0",
                                                                    "beheerbeleid x: ServerURL is geen tekst"}));
  // Nothing of them is in the file.
  EXPECT_EQ(ReadAll(dir.path() / "config.json").find("print.example"), std::string::npos);
}

}  // namespace
}  // namespace qb
