// Host commands on the host itself.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "support/cups_fixture.h"

extern char** environ;

namespace qb::test {

Result<void> RunHostCommand(const std::vector<std::string>& argv) {
  char outName[] = "/tmp/qb-host-command-XXXXXX";
  const int out = mkstemp(outName);
  if (out < 0) return Fail(Error("mkstemp failed"));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Output and errors share one file, not a pipe: the child can't block on a full pipe while this
  // process waits for its end.
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, out, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn doesn't search PATH, so argv[0] has to be the program's path, such as
  // /usr/sbin/lpadmin.
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out);
  int status = 0;
  if (rc == 0) waitpid(pid, &status, 0);
  std::ifstream in(outName);
  std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Removed once read and before the checks below, so failures leave no file behind either.
  unlink(outName);
  if (rc != 0) return Fail(Errorf("%s can't be started (error %d)", argv[0], rc));
  // A program ended by a signal counts as failed too. The message shows the raw wait status: exit
  // code 1 appears as 256.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Fail(Errorf("%s failed (status %d): %s", argv[0], status, output));
  }
  return {};
}

std::string HostPath(std::string_view hostPath) { return std::string(hostPath); }

}  // namespace qb::test
