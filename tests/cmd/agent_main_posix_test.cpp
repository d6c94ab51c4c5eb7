// The headless host as a real process: start, SIGTERM, exit status and files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "agent_process_posix.h"
#include "support/eventually.h"
#include "support/scratch.h"

namespace qb {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::Drain;
using test::Eventually;
using test::ExitCode;
using test::ReadAll;
using test::RunToEnd;
using test::ScopedEnv;
using test::ScratchDir;
using test::Spawn;

// Spawn forks and execs, so the child inherits ProgramData from this process and keeps its
// configuration and log under the scratch folder. The variable must therefore be set before Spawn.
TEST(AgentMainTest, StartsInAnEmptyDataFolderAndStopsOnSigterm) {
  ScratchDir dir;
  ScopedEnv pd("ProgramData", dir.Text());
  fs::path log = dir.path() / "Quillbark" / "logs" / "quillbark-agent.log";
  auto [pid, err] = Spawn({});
  ASSERT_GT(pid, 0);
  (void)Eventually([&] { return ReadAll(log).find("niet ingelogd: ") != std::string::npos; }, 10s);
  // The wait's result is dropped: when the line does not come in time, the agent is still stopped
  // and waited for, and the check of the log text below reports it.
  kill(pid, SIGTERM);
  // ExitCode gives -1 for a process that a signal ended, so 0 shows that the agent caught SIGTERM
  // and left by itself. It waits for that end, so the log read afterwards holds the stop line too.
  EXPECT_EQ(ExitCode(pid), 0);
  Drain(err);
  std::string text = ReadAll(log);
  EXPECT_NE(text.find("Quillbark Agent 0.2.1 gestart (config " + dir.Text("Quillbark/config.json") + ")"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("niet ingelogd: open het Quillbark-venster"), std::string::npos);
  EXPECT_NE(text.find("Quillbark Agent gestopt\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir.path() / "Quillbark" / "config.json"));
}

TEST(AgentMainTest, ASecondAgentOnTheSameDataFolderEndsAndLeavesItAlone) {
  ScratchDir dir;
  ScopedEnv pd("ProgramData", dir.Text());
  const fs::path folder = dir.path() / "Quillbark";
  fs::create_directories(folder);
  // The token doubles as a mark: the last check looks for it to see that the file was not replaced
  // by a new one.
  const std::string config = R"({"server_url":"http://127.0.0.1:9","token":"geheim","ui_addr":"off"})";
  std::ofstream(folder / "config.json") << config;
  fs::path log = folder / "logs" / "quillbark-agent.log";
  auto [first, first_err] = Spawn({});
  ASSERT_GT(first, 0);
  (void)Eventually([&] { return ReadAll(log).find("gestart (config") != std::string::npos; }, 10s);
  // The wait above comes first, because otherwise either of the two could take the folder, and the
  // process number in the message would be a matter of chance.
  auto [second, second_err] = Spawn({});
  ASSERT_GT(second, 0);
  const std::string text = Drain(second_err);
  EXPECT_EQ(ExitCode(second), 1);
  // The folder goes into a pattern, so its special characters first get a backslash: /tmp/a.b
  // becomes /tmp/a\.b. The process number must be that of the first agent, which holds the folder.
  std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Quillbark Agent niet gestart: de gegevensmap )" +
                  std::regex_replace(folder.string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                  R"( is al in gebruik door een andere Quillbark Agent \(proces )" + std::to_string(first) + R"(\)\n)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
  // The first one's files are its own: one start line in the log, the
  // configuration as it was.
  const std::string logged = ReadAll(log);
  // The first and the last hit are at the same place when the line occurs once; a start by the
  // second agent would add a later one.
  EXPECT_EQ(logged.find("gestart (config"), logged.rfind("gestart (config")) << logged;
  kill(first, SIGTERM);
  EXPECT_EQ(ExitCode(first), 0);
  Drain(first_err);
  EXPECT_NE(ReadAll(folder / "config.json").find("geheim"), std::string::npos) << ReadAll(folder / "config.json");
}

// A forgotten value is named, and the help that follows lists what works
// here: the systemd unit of the installed package, not the Windows service.
TEST(AgentMainTest, AMissingValueIsNamedAndTheHelpFitsThePlatform) {
  auto [pid, err] = Spawn({"--config"});
  ASSERT_GT(pid, 0);
  const std::string text = Drain(err);
  EXPECT_EQ(ExitCode(pid), 2);
  EXPECT_TRUE(text.starts_with("optie --config mist een waarde\n\nGebruik:\n")) << text;
  EXPECT_NE(text.find("sudo systemctl enable --now quillbark-agent"), std::string::npos) << text;
  // The unit comes with the Debian package: the line says so.
  EXPECT_NE(text.find("pas als het\n                                   Debian-pakket, met de unit, geïnstalleerd is\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("service install"), std::string::npos) << text;
}

// Each command's --help is its usage on standard output, and ends with 0
// without touching the data folder; the whole help and login's explain
// every option.
TEST(AgentMainTest, EveryCommandsHelpIsItsUsage) {
  const std::vector<std::string> kLoginOptions = {"--config PAD", "--server URL",  "--email ADRES", "--password-stdin",
                                                  "--team ID",    "--device NAAM", "--help, -h"};
  std::vector<std::string> all = kLoginOptions;
  all.emplace_back("--version");
  const struct {
    std::vector<std::string> args;
    std::string begins;
    std::vector<std::string> explained;
  } cases[] = {
      {{"--help"}, "Gebruik:\n  quillbark-agent [--config PAD]", all},
      {{"-h"}, "Gebruik:\n  quillbark-agent [--config PAD]", all},
      {{"login", "--help"}, "Gebruik: quillbark-agent login [--config PAD]", kLoginOptions},
      {{"login", "--server", "https://print.example.nl", "-h"}, "Gebruik: quillbark-agent login ", kLoginOptions},
      {{"logout", "--help"}, "Gebruik: quillbark-agent logout [--config PAD]\n", {"--config PAD", "--help, -h"}},
      {{"status", "--help"}, "Gebruik: quillbark-agent status [--config PAD]\n", {"--config PAD", "--help, -h"}},
      {{"diagnose", "--help"}, "Gebruik: quillbark-agent diagnose [--config PAD]\n", {"--config PAD", "--help, -h"}},
      {{"service", "--help"}, "Gebruik: quillbark-agent service install|", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    ScratchDir dir;
    // A new, empty folder for each case, so that a file found at the end was made by this very
    // command.
    ScopedEnv pd("ProgramData", dir.Text());
    // RunToEnd gives the child /dev/null as its input: a command that asked something would meet
    // the end of its input instead of waiting for an answer.
    const auto run = RunToEnd(c.args);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out.starts_with(c.begins)) << run.out;
    // Each option at the start of its line, with what it does beside it.
    for (const std::string& option : c.explained) {
      // The option goes into the pattern as it is, which works while it holds no special
      // characters. For "--team ID" a line must start with two spaces and the option, followed by
      // at least one space and a lower-case letter.
      EXPECT_TRUE(std::regex_search(run.out, std::regex("\n  " + option + " +[a-z]"))) << option << " in\n" << run.out;
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

TEST(AgentMainTest, AFatalStartErrorIsOneStampedLineAndExitOne) {
  ScratchDir dir;
  ScopedEnv pd("ProgramData", dir.Text());
  std::ofstream(dir.path() / "kapot.json") << "{kapot";
  auto [pid, err] = Spawn({"--config", dir.Text("kapot.json")});
  ASSERT_GT(pid, 0);
  std::string text = Drain(err);
  EXPECT_EQ(ExitCode(pid), 1);
  // Neither the dot nor [^\n] matches a line break, so with regex_match the whole of standard
  // error is one line with one stamp in front.
  std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} config .* is ongeldig: [^\n]*\n)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST(AgentMainTest, UnderSystemdADataFolderOutsideTheStateDirectoryMustBeRootsAlone) {
  ScratchDir dir;
  ScratchDir state;
  ScopedEnv pd("ProgramData", dir.Text());
  // systemd sets STATE_DIRECTORY for a unit that has a state directory. Here it names a second
  // scratch folder, so the data folder under dir lies outside it and its permissions come to
  // matter.
  ScopedEnv unit("STATE_DIRECTORY", state.Text());
  ASSERT_TRUE(os::CreateDirs(dir.path() / "Quillbark"));
  fs::permissions(dir.path() / "Quillbark", fs::perms::all);  // every user may change it
  auto [pid, err] = Spawn({});
  ASSERT_GT(pid, 0);
  const std::string text = Drain(err);
  // The code is 2 here, where a folder in use or an unreadable configuration gives 1.
  EXPECT_EQ(ExitCode(pid), 2);
  EXPECT_NE(
      text.find("Quillbark Agent niet gestart: " + dir.Text("Quillbark") + " is door een gewone gebruiker te wijzigen"),
      std::string::npos)
      << text;
  EXPECT_FALSE(fs::exists(dir.path() / "Quillbark" / "config.json"));  // nothing read or written
}

}  // namespace
}  // namespace qb
