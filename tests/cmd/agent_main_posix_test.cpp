// The headless host as a real process: start, SIGTERM, exit status and files.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "support/scratch.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using testing::ReadAll;
using testing::ScopedEnv;
using testing::ScratchDir;

// Starts the agent with its standard error on a pipe; returns pid and pipe.
std::pair<pid_t, int> Spawn(const std::vector<std::string>& args) {
  int err[2];
  if (pipe(err) != 0) return {-1, -1};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(err[1], STDERR_FILENO);
    close(err[0]);
    close(err[1]);
    std::vector<char*> argv;
    std::string exe = QB_AGENT_EXE;
    argv.push_back(exe.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  close(err[1]);
  return {pid, err[0]};
}

std::string Drain(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return out;
}

int ExitCode(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(AgentMainTest, StartsInAnEmptyDataFolderAndStopsOnSigterm) {
  ScratchDir dir;
  ScopedEnv pd("ProgramData", dir.Text());
  fs::path log = dir.path() / "Quillbark" / "logs" / "quillbark-agent.log";
  auto [pid, err] = Spawn({});
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 2000 && ReadAll(log).find("niet ingelogd: ") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGTERM);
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

TEST(AgentMainTest, AFatalStartErrorIsOneStampedLineAndExitOne) {
  ScratchDir dir;
  ScopedEnv pd("ProgramData", dir.Text());
  std::ofstream(dir.path() / "kapot.json") << "{kapot";
  auto [pid, err] = Spawn({"--config", dir.Text("kapot.json")});
  ASSERT_GT(pid, 0);
  std::string text = Drain(err);
  EXPECT_EQ(ExitCode(pid), 1);
  std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} config .* is ongeldig: [^\n]*\n)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
}

}  // namespace
}  // namespace qb
