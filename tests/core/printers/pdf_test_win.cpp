// PDF printing through SumatraPDF under Wine, with a stand-in program that
// records its arguments and privileges and exits as it is told, or hangs.
// Wine keeps no security descriptor of a file, but it shows the Unix mode
// bits as one: a right that Everyone is given to write is kept as the
// others' write bit and read back, and that is what makes a file here one
// that another account may change.
#include <windows.h>
// windows.h first: these build on its types.
#include <aclapi.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "base/os.h"
#include "base/win_util.h"
#include "core/printers/pdf.h"
#include "core/printers/printers.h"
#include "core/printers/sumatra.h"
#include "core/printers/sumatra_path.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/result_matchers.h"
#include "support/scratch.h"

namespace qb::printers {
namespace {

namespace fs = std::filesystem;
using test::IsOk;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// The stand-in as Wine names the host file.
fs::path standIn() {
  // Wine shows the host's root folder as drive Z: by default, so the Unix path needs only that
  // prefix and its slashes turned: /build/SumatraPDF.exe becomes Z:\build\SumatraPDF.exe.
  std::string p = "Z:";
  for (const char c : std::string(QB_SUMATRA_STANDIN)) p += c == '/' ? '\\' : c;
  return os::Path(p);
}

// Binary mode keeps a "\n" from growing into "\r\n". An existing file is replaced, and the stream
// closes on return, so that a program started next reads the whole text.
void writeFile(const fs::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary);
  out << data;
}

// The arguments that the stand-in received, the program first.
std::vector<std::string> receivedArgs(const fs::path& dir) {
  std::vector<std::string> args;
  const std::string raw = test::ReadAll(dir / "args.bin");
  std::size_t start = 0;
  // Each argument ends in a NUL, so "a\0b\0" gives "a" (0 to 1) and "b" (2 to 3), and the search
  // from 4 finds nothing and ends the loop. Two NULs in a row give an empty argument; text after
  // the last NUL is left out.
  for (std::size_t end; (end = raw.find('\0', start)) != std::string::npos; start = end + 1) {
    args.push_back(raw.substr(start, end - start));
  }
  return args;
}

// Stand-in processes still running.
int runningStandIns() {
  // The snapshot covers the processes of all programs, not just children of this test. A failure
  // gives -1, which a comparison with 0 can't mistake for "none running".
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  PROCESSENTRY32W e{};
  // Process32FirstW fails unless the size of the record is filled in first.
  e.dwSize = sizeof e;
  int n = 0;
  for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) {
    // The snapshot holds the bare file name without its folder, so copies installed in different
    // directories count alike.
    if (_wcsicmp(e.szExeFile, L"SumatraPDF.exe") == 0) ++n;
  }
  CloseHandle(snap);
  return n;
}

// Gives Everyone the right to change the file or folder.
void openToEveryone(const fs::path& p) {
  // An ASSERT in here leaves only this helper; the calling test goes on and has to notice by its
  // own checks that nothing was opened.
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;SY)(A;;FA;;;OW)(A;;0x1301bf;;;WD)",
                                                                   SDDL_REVISION_1, &sd, nullptr));
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  // dacl points into the memory of sd and is no copy, so sd must live until SetNamedSecurityInfoW
  // has returned.
  ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
  // The call takes a pointer to a writable name, hence the local copy of the path.
  std::wstring path = p.wstring();
  const DWORD rc = SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                                         DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                         nullptr, dacl, nullptr);
  // Freed before the result is checked, since a failing ASSERT returns at once and would leak the
  // descriptor.
  LocalFree(sd);
  ASSERT_EQ(rc, static_cast<DWORD>(ERROR_SUCCESS));
}

// The count of this process's privileges.
DWORD ownPrivileges() {
  // A failure gives 0, which fails the "more than one privilege" check in PrintsThroughTheProgram
  // rather than letting it pass without meaning.
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return 0;
  DWORD size = 0;
  // The first call has no buffer and is meant to fail; it only reports the size that the second
  // one needs.
  GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  DWORD count = 0;
  if (size != 0 && GetTokenInformation(token, TokenPrivileges, buffer.data(), size, &size)) {
    count = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data())->PrivilegeCount;
  }
  CloseHandle(token);
  return count;
}

// A private temporary directory for the documents (TMP), a private
// directory for the program, and no other place where it could be found.
class SumatraTest : public ::testing::Test {
 protected:
  // The member initialisers have already pointed TMP at root_/tmp; the folder itself is made here,
  // before a test prints. The setting is kept for TearDown because it belongs to the process and
  // would otherwise leak into the next test.
  void SetUp() override {
    ASSERT_TRUE(fs::exists(standIn())) << "the SumatraPDF stand-in is missing: " << standIn();
    fs::create_directories(root_ / "tmp");
    fs::create_directories(root_ / "app");
    saved_ = ConfiguredSumatraSetting();
  }
  void TearDown() override { SetConfiguredSumatraPath(saved_.path, saved_.config_file); }

  // Names the program in config.json, as the loop's head does.
  fs::path configure(const fs::path& exe) { return configure(exe, root_ / "config.json"); }
  // The setting is handed over directly and the file is written beside it, because the lookup also
  // judges the file that the setting came from: it must exist and be closed to other accounts.
  static fs::path configure(const fs::path& exe, const fs::path& config) {
    writeFile(config, R"({"sumatra_path":")" + os::PathText(exe) + R"("})");
    SetConfiguredSumatraPath(os::PathText(exe), os::PathText(config));
    return config;
  }

  // Installs the stand-in as SumatraPDF.exe in dir, doing what behaviour says.
  fs::path install(const fs::path& dir, std::string_view behaviour = "") {
    // Installing again in the same folder replaces the program, which lets ExitCodes reuse one
    // directory. With an empty behaviour no behaviour.txt is written, and one from an earlier
    // install stays.
    fs::create_directories(dir);
    const fs::path exe = dir / "SumatraPDF.exe";
    fs::copy_file(standIn(), exe, fs::copy_options::overwrite_existing);
    if (!behaviour.empty()) writeFile(dir / "behaviour.txt", behaviour);
    return exe;
  }

  // The names left in TMP. After a print this must be empty, whether it succeeded or failed, as
  // the document is written there for the program to read.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_ / "tmp")) names.push_back(os::PathText(e.path().filename()));
    return names;
  }

  // The order of these members matters: root_ reads scratch_, and the variables below read root_.
  // Destruction runs the other way, so the directory outlives everything that refers to it.
  test::ScratchDir scratch_;
  const fs::path root_ = scratch_.path();
  test::ScopedEnv tmp_{"TMP", os::PathText(root_ / "tmp")};
  // root_/nowhere is never created, so the standard places hold no program until a test points one
  // of these variables elsewhere.
  test::ScopedEnv programFiles_{"ProgramFiles", os::PathText(root_ / "nowhere")};
  test::ScopedEnv programFilesX86_{"ProgramFiles(x86)", os::PathText(root_ / "nowhere")};
  test::ScopedEnv localAppData_{"LOCALAPPDATA", os::PathText(root_ / "nowhere")};
  ConfiguredSumatra saved_;
};

// Works on text alone: none of these paths has to exist. The program's own path supplies only its
// folder, an empty variable gives no candidate, and the cleaning drops "\.", doubled and trailing
// backslashes.
TEST(SumatraCandidatesTest, OrderAndCleaning) {
  const SumatraLookup lookup{.configured = R"(D:\tools\Sumatra.exe)",
                             .executable = R"(C:\Quillbark\bin\quillbark.exe)",
                             .getEnv = [](const char* name) -> std::optional<std::string> {
                               const std::string n = name;
                               if (n == "ProgramFiles") return R"(C:\Program Files\)";
                               if (n == "ProgramFiles(x86)") return "";
                               if (n == "LOCALAPPDATA") return R"(C:\Users\kassa\.\AppData\\Local)";
                               return std::nullopt;
                             }};
  EXPECT_THAT(sumatraCandidates(lookup), ElementsAre(R"(D:\tools\Sumatra.exe)", R"(C:\Quillbark\bin\SumatraPDF.exe)",
                                                     R"(C:\Program Files\SumatraPDF\SumatraPDF.exe)",
                                                     R"(C:\Users\kassa\AppData\Local\SumatraPDF\SumatraPDF.exe)"));

  // The configured path heads the list even when it is empty, so with nothing else known one empty
  // candidate remains.
  const SumatraLookup bare{
      .configured = "", .executable = std::nullopt, .getEnv = [](const char*) { return std::optional<std::string>(); }};
  EXPECT_THAT(sumatraCandidates(bare), ElementsAre(""));
}

// Three programs exist at once, and each lookup takes away the place that won before, so every
// answer shows which place comes next.
TEST_F(SumatraTest, LookupOrder) {
  const fs::path besideExe = install(root_ / "app");
  const fs::path programFiles = install(root_ / "pf" / "SumatraPDF");
  const fs::path configured = install(root_ / "configured");
  // No quillbark.exe is ever created here; only the folder in this path counts.
  const std::string exePath = os::PathText(root_ / "app" / "quillbark.exe");
  auto lookup = [&](std::string configuredPath, bool withExe) {
    return findSumatraPDF(SumatraLookup{.configured = std::move(configuredPath),
                                        .executable = withExe ? std::optional<std::string>(exePath) : std::nullopt,
                                        .getEnv = [&](const char* name) -> std::optional<std::string> {
                                          if (std::string(name) == "ProgramFiles") return os::PathText(root_ / "pf");
                                          return std::nullopt;
                                        }});
  };
  EXPECT_EQ(lookup(os::PathText(configured), true), os::PathText(configured));
  EXPECT_EQ(lookup(os::PathText(root_ / "configured"), true), os::PathText(besideExe));  // a directory
  EXPECT_EQ(lookup(os::PathText(root_ / "missing.exe"), true), os::PathText(besideExe));
  EXPECT_EQ(lookup("", true), os::PathText(besideExe));
  EXPECT_EQ(lookup("", false), os::PathText(programFiles));
  // With the last usable program gone the answer is an empty string, which stands for "not found".
  fs::remove(programFiles);
  EXPECT_EQ(lookup("", false), "");
}

TEST_F(SumatraTest, ProgramFromTheEnvironment) {
  EXPECT_EQ(sumatraPDF(), "");
  EXPECT_FALSE(PDFSupported());
  const fs::path local = install(root_ / "local" / "SumatraPDF");
  // The next call already sees the new value, so the earlier "not found" may not be remembered.
  os::SetEnv("LOCALAPPDATA", os::PathText(root_ / "local"));
  EXPECT_EQ(sumatraPDF(), os::PathText(local));
  EXPECT_TRUE(PDFSupported());
  const fs::path configured = install(root_ / "configured");
  configure(configured);
  EXPECT_EQ(sumatraPDF(), os::PathText(configured));
}

// A program named in a file that another account may change, or in one that
// is gone, is not started (by any account): the standard places apply, and
// the log says so once per setting.
TEST_F(SumatraTest, ConfiguredProgramThatOthersMayChange) {
  // The fallback that the lookup must reach once the configured program is refused. Without it a
  // refusal would look the same as a missing program.
  const fs::path standard = install(root_ / "local" / "SumatraPDF");
  os::SetEnv("LOCALAPPDATA", os::PathText(root_ / "local"));
  const struct {
    const char* what;
    // Opens one of them to Everyone and returns it.
    std::function<fs::path(const fs::path& exe, const fs::path& config)> spoil;
  } cases[] = {
      {"config.json",
       [](const fs::path&, const fs::path& config) {
         openToEveryone(config);
         return config;
       }},
      {"the program",
       [](const fs::path& exe, const fs::path&) {
         openToEveryone(exe);
         return exe;
       }},
      {"its folder",
       [](const fs::path& exe, const fs::path&) {
         openToEveryone(exe.parent_path());
         return exe.parent_path();
       }},
  };
  // Each case gets a folder named after it, so the first one works in spoiled/config.json/, a
  // directory, with the real config.json inside. No opened right carries over to the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh capture per case. The lookup runs more than once below, in sumatraPDF() and again
    // for PrintJob, yet exactly one message may appear.
    test::LogCapture log;
    const fs::path exe = install(root_ / "spoiled" / c.what);
    const fs::path config = configure(exe, exe.parent_path() / "config.json");
    // Shows that the setting works beforehand, so that the refusal further on can only come from
    // what spoil changed.
    ASSERT_EQ(sumatraPDF(), os::PathText(exe)) << "trusted before it is spoiled";
    const fs::path named = c.spoil(exe, config);
    EXPECT_EQ(sumatraPDF(), os::PathText(standard));
    ASSERT_TRUE(PrintJob("sys:P", "", "pdf", "%PDF"));
    EXPECT_THAT(receivedArgs(standard.parent_path()), Not(IsEmpty()));
    EXPECT_FALSE(fs::exists(exe.parent_path() / "args.bin"));
    // Otherwise the next case would find this file and pass without the standard program having
    // run.
    fs::remove(standard.parent_path() / "args.bin");
    EXPECT_THAT(
        log.Messages(),
        ElementsAre("sumatra_path " + os::PathText(exe) + " wordt genegeerd: " + os::PathText(named) +
                    " is door een gewone gebruiker te wijzigen; SumatraPDF wordt op de standaardplekken gezocht"));
  }

  test::LogCapture log;
  const fs::path exe = install(root_ / "gone");
  // configure returns the config file, so that is what is removed; the program itself stays in
  // place and could still be started.
  fs::remove(configure(exe));
  EXPECT_EQ(sumatraPDF(), os::PathText(standard));
  EXPECT_THAT(log.Messages(), ElementsAre(HasSubstr("config.json bestaat niet; ")));
}

// The fixture leaves every standard place empty and nothing is configured. The error must tell the
// user what to install, and no document may stay behind in TMP.
TEST_F(SumatraTest, MissingProgram) {
  Result<void> r = printPDFSystem("Bon printer", "Factuur", "%PDF-1.4\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "PDF printen op Windows vereist SumatraPDF (installeer het, of zet SumatraPDF.exe naast Quillbark)");
  EXPECT_THAT(leftovers(), IsEmpty());
}

TEST_F(SumatraTest, PrintsThroughTheProgram) {
  const fs::path exe = install(root_ / "sumatra");
  configure(exe);
  // The length is given because the text holds a NUL at index 9, where a plain C string would
  // stop.
  const std::string pdf = std::string("%PDF-1.4\n\x00\xff\xd5 \"quoted\" \\\n%%EOF\n", 29);
  Result<void> r = PrintJob("sys:Bon printer \"2\"", "Geheime titel", "pdf", pdf);
  ASSERT_THAT(r, IsOk());

  const std::vector<std::string> args = receivedArgs(root_ / "sumatra");
  // The program, six options and the document's path. The ASSERT also guards the iterators and
  // back() below.
  ASSERT_EQ(args.size(), 8U);
  EXPECT_THAT(std::vector<std::string>(args.begin() + 1, args.end() - 1),
              ElementsAre("-print-to", "Bon printer \"2\"", "-print-settings", "fit", "-silent", "-exit-when-done"));
  const fs::path document = os::Path(args.back());
  EXPECT_EQ(document.parent_path(), root_ / "tmp");
  const std::string name = os::PathText(document.filename());
  ASSERT_TRUE(name.starts_with("quillbark-") && name.ends_with(".pdf")) << name;
  // "quillbark-" has 10 characters and ".pdf" has 4: for quillbark-123.pdf, 17 long, this takes 3
  // characters from index 10, "123". The check above keeps the subtraction from wrapping on a
  // short name.
  const std::string number = name.substr(10, name.size() - 14);
  EXPECT_FALSE(number.empty());
  EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << name;
  // A command line can be read by other processes, so the title must not show up in it.
  for (const std::string& a : args) EXPECT_THAT(a, Not(::testing::HasSubstr("Geheime titel")));
  EXPECT_EQ(test::ReadAll(root_ / "sumatra" / "document.pdf"), pdf);
  EXPECT_THAT(leftovers(), IsEmpty());

  // The program runs without this process's privileges but the one to
  // pass through folders.
  ASSERT_GT(ownPrivileges(), 1U) << "this test shows nothing while it holds no privilege to give up";
  EXPECT_EQ(test::ReadAll(root_ / "sumatra" / "privileges.txt"), "SeChangeNotifyPrivilege\n");
}

TEST_F(SumatraTest, ExitCodes) {
  // Codes up to 65535 are shown in decimal and larger ones in hexadecimal: 65536 becomes 0x10000,
  // and 3221225477 becomes 0xc0000005, the form in which Windows status codes are usually written.
  const struct {
    std::string behaviour;
    std::string message;
  } cases[] = {
      {"exit 1", "SumatraPDF: exit status 1"},
      {"exit 65535", "SumatraPDF: exit status 65535"},
      {"exit 65536", "SumatraPDF: exit status 0x10000"},
      {"exit 3221225477", "SumatraPDF: exit status 0xc0000005"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    configure(install(root_ / "sumatra", c.behaviour));
    Result<void> r = printPDFSystem("P", "", "%PDF");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.message);
    ASSERT_NE(r.error().Cause(), nullptr);
    // The cause carries the text without the "SumatraPDF: " prefix, so that a caller can get at
    // the bare exit status.
    EXPECT_EQ("SumatraPDF: " + r.error().Cause()->Message(), c.message);
    EXPECT_THAT(leftovers(), IsEmpty());
  }
}

TEST_F(SumatraTest, ProgramThatCannotStart) {
  const fs::path notAProgram = root_ / "sumatra" / "SumatraPDF.exe";
  fs::create_directories(notAProgram.parent_path());
  // A regular file with the right name passes the lookup, so the failure comes only when Windows
  // is asked to start it. By then the document may exist, hence the check for leftovers.
  writeFile(notAProgram, "geen programma");
  configure(notAProgram);
  Result<void> r = printPDFSystem("P", "", "%PDF");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Message(), StartsWith("SumatraPDF starten: "));
  EXPECT_THAT(leftovers(), IsEmpty());
}

// A child that never exits is killed at the time-out.
TEST_F(SumatraTest, HangingProgramIsKilled) {
  ASSERT_EQ(runningStandIns(), 0);
  configure(install(root_ / "sumatra", "hang"));
  // Called directly because this function takes the time-out as a parameter; one second keeps the
  // test short.
  Result<void> r = printPDFSumatra("P", "", "%PDF", 1s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "SumatraPDF reageert niet");
  // A killed process may stay in the process list for a moment, so the count is polled instead of
  // read once.
  EXPECT_TRUE(test::Eventually([] { return runningStandIns() == 0; })) << "the stand-in still runs 30 s after the kill";
}

}  // namespace
}  // namespace qb::printers
