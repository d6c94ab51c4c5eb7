// The resident and private memory of the real quillbark-agent: idle and
// signed out, and signed in while it long-polls the fake print server.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/format.h"
#include "support/fake_print_server.h"

extern char** environ;

namespace {

// The sum of the "Name: N kB" lines of a /proc file that begin with one of names.
long kilobytes(const std::string& file, std::initializer_list<const char*> names) {
  std::ifstream in(file);
  std::string line;
  long total = 0;
  while (std::getline(in, line)) {
    for (const char* n : names) {
      if (line.rfind(n, 0) == 0) total += std::stol(line.substr(line.find(':') + 1));
    }
  }
  return total;
}

struct Memory {
  long rss_kb = 0;
  long private_kb = 0;        // Private_Clean + Private_Dirty
  long private_dirty_kb = 0;  // what the process wrote itself: heap, stacks, data
  long anonymous_kb = 0;
};

Memory run(const std::filesystem::path& dir, const qb::test::FakePrintServer* server) {
  const std::string config = (dir / "config.json").string();
  {
    std::ofstream out(config);
    if (server != nullptr) out << R"({"server_url":")" << server->URL() << R"(","token":"t"})";
  }
  const std::string data = "ProgramData=" + dir.string();
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.push_back(data);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = QB_AGENT_EXE;
  std::string flag = "--config";
  char* argv[] = {exe.data(), flag.data(), const_cast<char*>(config.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (server != nullptr) {
    // Long-polling: the hello answered and a poll held open.
    for (int i = 0; i < 3000 && server->Requests().size() < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const std::string proc = "/proc/" + std::to_string(pid);
  Memory m;
  m.rss_kb = kilobytes(proc + "/status", {"VmRSS"});
  m.private_kb = kilobytes(proc + "/smaps_rollup", {"Private_Clean", "Private_Dirty", "Private_Hugetlb"});
  m.private_dirty_kb = kilobytes(proc + "/smaps_rollup", {"Private_Dirty"});
  m.anonymous_kb = kilobytes(proc + "/smaps_rollup", {"Anonymous"});
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  return m;
}

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / ("qb-memory-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const Memory idle = run(dir, nullptr);
  qb::test::FakePrintServer server;
  server.Handle("/api/agent/hello", qb::test::Reply(200, R"({"device":{"name":"Kassa"},"team":{"name":"Winkel"}})"));
  server.Handle("/api/agent/jobs/next", qb::test::Reply(204).Held());
  const Memory polling = run(dir, &server);
  server.Release();
  std::filesystem::remove_all(dir);
  // Private counts the pages that no other process maps: with no other
  // user of libcurl or libcups on the machine, their code counts too.
  // Private dirty is what the agent itself wrote: heap, stacks, data.
  auto show = [](const char* what, const Memory& m) {
    std::printf("quillbark-agent, %-25s %5.1f MB resident, %5.1f MB private (%.1f MB dirty, %.1f MB anonymous)\n", what,
                m.rss_kb / 1024.0, m.private_kb / 1024.0, m.private_dirty_kb / 1024.0, m.anonymous_kb / 1024.0);
  };
  show("idle and signed out:", idle);
  show("signed in, long-polling:", polling);
  return 0;
}
