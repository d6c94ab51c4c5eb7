// The headless host as a real Windows process: fatal start errors.
#include <windows.h>
// After windows.h:
#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "base/os.h"
#include "base/win_util.h"
#include "support/scratch.h"

namespace qb {
namespace {

using test::ScopedEnv;
using test::ScratchDir;

// Runs the agent with these arguments; its exit code and what it wrote.
std::pair<DWORD, std::string> RunAgent(const std::wstring& args, const std::string& program = QB_AGENT_EXE) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &sa, 0)) return {~0U, "CreatePipe"};
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdError = write_end;
  si.hStdOutput = write_end;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  std::wstring cmd = L"\"" + win::Widen(program) + L"\" " + args;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(read_end);
    CloseHandle(write_end);
    return {~0U, "CreateProcess"};
  }
  CloseHandle(write_end);
  std::string text;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(read_end, buf, sizeof buf, &n, nullptr) && n > 0) text.append(buf, n);
  CloseHandle(read_end);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return {code, text};
}

// A forgotten value is named, and the help that follows lists what works
// here: the Windows service, not systemd.
TEST(AgentMainTest, AMissingValueIsNamedAndTheHelpFitsThePlatform) {
  // The result holds standard output and standard error together, since both go to the same pipe.
  auto [code, text] = RunAgent(L"--config");
  EXPECT_EQ(code, 2U);
  EXPECT_TRUE(text.starts_with("optie --config mist een waarde\n\nGebruik:\n")) << text;
  EXPECT_NE(text.find("quillbark-agent service install|uninstall|start|stop"), std::string::npos) << text;
  EXPECT_EQ(text.find("systemctl"), std::string::npos) << text;
}

// Each command's --help is its usage, and ends with 0 without touching the
// data folder; the whole help and login's explain every option.
TEST(AgentMainTest, EveryCommandsHelpIsItsUsage) {
  const std::vector<std::string> kLoginOptions = {"--config PAD", "--server URL",  "--email ADRES", "--password-stdin",
                                                  "--team ID",    "--device NAAM", "--help, -h"};
  std::vector<std::string> all = kLoginOptions;
  all.emplace_back("--version");
  const struct {
    std::wstring args;
    std::string begins;
    std::vector<std::string> explained;
  } cases[] = {
      {L"--help", "Gebruik:\n  quillbark-agent [--config PAD]", all},
      {L"-h", "Gebruik:\n  quillbark-agent [--config PAD]", all},
      {L"login --help", "Gebruik: quillbark-agent login [--config PAD]", kLoginOptions},
      {L"login --server https://print.example.nl -h", "Gebruik: quillbark-agent login ", kLoginOptions},
      {L"logout --help", "Gebruik: quillbark-agent logout [--config PAD]\n", {"--config PAD", "--help, -h"}},
      {L"status --help", "Gebruik: quillbark-agent status [--config PAD]\n", {"--config PAD", "--help, -h"}},
      {L"diagnose --help", "Gebruik: quillbark-agent diagnose [--config PAD]\n", {"--config PAD", "--help, -h"}},
      {L"service --help", "Gebruik: quillbark-agent service install|", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(win::Narrow(c.args));
    ScratchDir dir;
    ScopedEnv pd("ProgramData", dir.Text());
    // Standard output and error together: the usage alone, from the start.
    auto [code, text] = RunAgent(c.args);
    EXPECT_EQ(code, 0U);
    EXPECT_TRUE(text.starts_with(c.begins)) << text;
    for (const std::string& option : c.explained) {
      EXPECT_TRUE(std::regex_search(text, std::regex("\n  " + option + " +[a-z]"))) << option << " in\n" << text;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

TEST(AgentMainTest, AFatalStartErrorIsOneStampedLineAndExitOne) {
  ScratchDir dir;
  ScopedEnv pd("ProgramData", dir.Text());
  std::ofstream(dir.path() / "kapot.json") << "{kapot";
  // The inner quotes keep the path one argument when it has spaces.
  auto [code, text] = RunAgent(L"--config \"" + win::Widen(dir.Text("kapot.json")) + L"\"");
  EXPECT_EQ(code, 1U);
  std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} config .* is ongeldig: [^\n]*\n)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST(AgentMainTest, AnAgentEndsWhenAnotherProcessHoldsItsDataFolder) {
  ScratchDir dir;
  ScopedEnv pd("ProgramData", dir.Text());
  // The test process itself plays the other agent by holding the lock. With --config the data
  // folder is the one that holds the given file, so the lock lies directly in the scratch folder.
  auto held = os::LockFile(dir.path() / "quillbark-agent.lock");
  ASSERT_TRUE(held);
  auto [code, text] = RunAgent(L"--config \"" + win::Widen(dir.Text("config.json")) + L"\"");
  EXPECT_EQ(code, 1U);
  // Begins with a space because only the end of the output is compared; what precedes the message
  // is left open. The process id is the test's own.
  const std::string expected = " Quillbark Agent niet gestart: de gegevensmap " + dir.Text() +
                               " is al in gebruik door een andere Quillbark Agent (proces " +
                               std::to_string(GetCurrentProcessId()) + ")\n";
  EXPECT_TRUE(text.ends_with(expected)) << text;
  // The refused agent must not have created a configuration. That is why the broken one is written
  // only afterwards.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "config.json"));
  // Gives up the lock, so the next start gets past the folder check.
  held->reset();
  // Once the folder is free, an agent starts there (and its bad
  // configuration is the next thing it finds).
  std::ofstream(dir.path() / "config.json") << "{kapot";
  // Status 1 again, so the text has to show that the reason is now the configuration.
  auto [after, after_text] = RunAgent(L"--config \"" + win::Widen(dir.Text("config.json")) + L"\"");
  EXPECT_EQ(after, 1U);
  EXPECT_NE(after_text.find("is ongeldig"), std::string::npos) << after_text;
}

// The system would run whatever stands at the program's path: a copy in a
// folder that every account may change is refused, naming the folder, and
// no service is registered.
TEST(AgentMainTest, ServiceInstallRefusesAProgramOthersMayChange) {
  ScratchDir dir;
  const std::string open = dir.Text("open");
  const std::string program = dir.Text("open/bin/quillbark-agent.exe");
  ASSERT_TRUE(os::CreateDirs(os::Path(open) / "bin"));
  ASSERT_TRUE(CopyFileW(win::Widen(QB_AGENT_EXE).c_str(), win::Widen(program).c_str(), TRUE));
  PSECURITY_DESCRIPTOR everyone = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;WD)", SDDL_REVISION_1, &everyone,
                                                                   nullptr));
  const bool set = SetFileSecurityW(win::Widen(open).c_str(), DACL_SECURITY_INFORMATION, everyone) != 0;
  LocalFree(everyone);
  ASSERT_TRUE(set);
  auto [code, text] = RunAgent(L"service install", program);
  EXPECT_EQ(code, 1U);
  EXPECT_EQ(text, "de service start dit programma niet: " + open +
                      " is door een gewone gebruiker te wijzigen; installeer Quillbark met de installer, in een map "
                      "die alleen beheerders kunnen wijzigen\n");
  win::Owned<SC_HANDLE, &CloseServiceHandle> scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  ASSERT_TRUE(scm);
  win::Owned<SC_HANDLE, &CloseServiceHandle> service(OpenServiceW(scm.get(), L"QuillbarkAgent", SERVICE_QUERY_STATUS));
  EXPECT_FALSE(service);
}

}  // namespace
}  // namespace qb
