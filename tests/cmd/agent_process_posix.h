// The headless host as a child process of a test (POSIX).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace qb::test {

// In a forked child: becomes the agent with these arguments, or ends with 127.
[[noreturn]] inline void execAgent(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string exe = QB_AGENT_EXE;
  argv.push_back(exe.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(exe.c_str(), argv.data());
  _exit(127);
}

// Starts the agent with its standard error on a pipe; returns pid and pipe.
inline std::pair<pid_t, int> Spawn(const std::vector<std::string>& args) {
  int err[2];
  if (pipe(err) != 0) return {-1, -1};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(err[1], STDERR_FILENO);
    close(err[0]);
    close(err[1]);
    execAgent(args);
  }
  close(err[1]);
  return {pid, err[0]};
}

// Reads the pipe to its end and closes it.
inline std::string Drain(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return out;
}

// Waits for the process; its exit code, or -1 when a signal ended it.
inline int ExitCode(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What a run of the agent to its end wrote, and its exit code.
struct Finished {
  int code = -1;
  std::string out, err;
};

// Runs the agent with these arguments and no input until it ends.
inline Finished RunToEnd(const std::vector<std::string>& args) {
  int out[2];
  int err[2];
  Finished done;
  if (pipe(out) != 0) return done;
  if (pipe(err) != 0) {
    close(out[0]);
    close(out[1]);
    return done;
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    if (const int none = open("/dev/null", O_RDONLY); none >= 0) dup2(none, STDIN_FILENO);
    for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    execAgent(args);
  }
  close(out[1]);
  close(err[1]);
  // Both pipes at once, so that neither fills while the other is read.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* texts[2] = {&done.out, &done.err};
  for (int open = 2; open > 0;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        texts[i]->append(buf, static_cast<std::size_t>(n));
        continue;
      }
      close(fds[i].fd);
      fds[i].fd = -1;
      --open;
    }
  }
  for (const pollfd& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  done.code = pid > 0 ? ExitCode(pid) : -1;
  return done;
}

}  // namespace qb::test
