// The spooler through CUPS: the computer's installed queues, and raw
// documents of format application/vnd.cups-raw. Every call runs the CUPS
// helper program (quillbark-cups, cups_helper_cups.cpp) beside this one,
// which talks to the scheduler through libcups and ends; this process never
// loads libcups.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/format.h"
#include "base/os.h"
#include "core/paths/folder_trust.h"
#include "core/printers/cups_queue.h"
#include "core/printers/spooler.h"

namespace qb::printers {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kHelper = "quillbark-cups";
// The helper's exit on a failure, with its message as its output.
constexpr int kHelperFailed = 1;
// The helper's exit when the scheduler does not answer its probe.
constexpr int kSchedulerSilent = 2;
// The exit of a program that the loader could not start (a library missing).
constexpr int kNotStarted = 127;

// The helper beside this program, or where an installation keeps it
// (bin/../libexec/quillbark). It runs with this program's rights, so it must
// pass the check of a program that this process starts: no link, and no
// other account that may change it or a folder it lies in.
Result<std::string> helperPath() {
  const std::optional<std::string> self = os::ExecutablePath();
  if (!self) return Fail(Error("het CUPS-hulpprogramma: de plaats van dit programma is onbekend"));
  const std::filesystem::path dir = std::filesystem::path(*self).parent_path();
  for (const auto& candidate : {dir / kHelper, (dir / ".." / "libexec" / "quillbark" / kHelper).lexically_normal()}) {
    if (::access(candidate.c_str(), X_OK) != 0) continue;
    if (Result<void> trusted = trust::CheckProgramPath(candidate.string(), "installeer Quillbark opnieuw"); !trusted) {
      return Fail(Errorf("het CUPS-hulpprogramma: %w", trusted.error()));
    }
    return candidate.string();
  }
  return Fail(Errorf("het CUPS-hulpprogramma %s ontbreekt naast %s", kHelper, *self));
}

Error systemError(const char* what) {
  return Errorf("%s: %s", what, std::error_code(errno, std::generic_category()).message());
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  [[nodiscard]] int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Whether fd is ready for events (or closed) before deadline.
bool ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    if (n < 0 && errno == EINTR) continue;
    return n != 0;
  }
}

struct HelperEnd {
  int exit_code = 0;
  std::string output;
};

// Runs the helper with args and input on its standard input, within bound.
Result<HelperEnd> runHelper(const std::vector<std::string>& args, std::string_view input, Duration bound) {
  Result<std::string> path = helperPath();
  if (!path) return Fail(path.error());
  // A socket for the input, so that a helper that ends early makes a write
  // fail rather than raise SIGPIPE.
  int in[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) return Fail(systemError("socketpair"));
  Fd in_parent(in[0]);
  Fd in_child(in[1]);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return Fail(systemError("pipe2"));
  Fd out_parent(out[0]);
  Fd out_child(out[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_child.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out_child.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Nothing else of this process's: its sockets and files stay here.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The agent blocks its stop signals for the thread that waits for them,
  // and that mask is inherited: the helper gets none blocked, and the
  // default action for them.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> argv_text{*path};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // CUPS_SERVER and the rest of this environment, as libcups would read it here.
  std::vector<std::string> env_text = os::Environment();
  std::vector<char*> envp;
  envp.reserve(env_text.size() + 1);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, path->c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    errno = spawned;
    return Fail(systemError(path->c_str()));
  }
  in_child.Close();
  out_child.Close();

  const auto deadline = Clock::now() + bound;
  bool late = false;
  // The input first: the helper reads all of it before it answers. A helper
  // that stops reading has ended; its answer says why.
  for (std::size_t sent = 0; sent < input.size();) {
    if (!ready(in_parent.get(), POLLOUT, deadline)) {
      late = true;
      break;
    }
    // Never more than the socket takes now, so the deadline holds.
    const ssize_t n = ::send(in_parent.get(), input.data() + sent, input.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  in_parent.Close();
  HelperEnd end;
  char buffer[4096];
  while (!late) {
    if (!ready(out_parent.get(), POLLIN, deadline)) {
      late = true;
      break;
    }
    const ssize_t n = ::read(out_parent.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    end.output.append(buffer, static_cast<std::size_t>(n));
  }
  if (late) ::kill(pid, SIGKILL);
  int status = 0;
  pid_t waited = 0;
  while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited < 0) return Fail(systemError("waitpid"));
  if (late) {
    return Fail(
        Errorf("CUPS antwoordde niet binnen %d s", std::chrono::duration_cast<std::chrono::seconds>(bound).count()));
  }
  if (!WIFEXITED(status)) {
    return Fail(Errorf("het CUPS-hulpprogramma stopte door signaal %d", WIFSIGNALED(status) ? WTERMSIG(status) : 0));
  }
  end.exit_code = WEXITSTATUS(status);
  return end;
}

// A helper's failure, with its causes: its messages, outermost first, each
// after a NUL byte but the first; or its exit code where it left none.
Error helperError(const HelperEnd& end) {
  if (end.exit_code == kNotStarted) {
    return Errorf("het CUPS-hulpprogramma start niet: een bibliotheek ontbreekt (libcups2?)");
  }
  if (end.exit_code != kHelperFailed || end.output.empty()) {
    return Errorf("het CUPS-hulpprogramma eindigde met %d", end.exit_code);
  }
  std::vector<std::string> messages;
  for (std::size_t from = 0;;) {
    const std::size_t nul = end.output.find('\0', from);
    messages.push_back(end.output.substr(from, nul == std::string::npos ? std::string::npos : nul - from));
    if (nul == std::string::npos) break;
    from = nul + 1;
  }
  std::optional<Error> error;
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) error = Error(std::move(*it), std::move(error));
  return *std::move(error);
}

}  // namespace

const Duration kSpoolerPrintBound = kCupsDocumentBound;

Result<std::vector<SpoolerQueue>> systemQueues() {
  Result<HelperEnd> end = runHelper({"queues"}, {}, scheduler::kQueuesBound + std::chrono::seconds(5));
  if (!end) return Fail(end.error());
  if (end->exit_code != 0) return Fail(helperError(*end));
  return QueueLines(end->output);
}

Result<void> submitCupsDocument(std::string_view queue, std::string_view title, std::string_view data,
                                const char* format) {
  if (queue.find('\0') != std::string_view::npos) return Fail(Error("invalid argument"));
  // The title comes first on the helper's input, after its length: no
  // program argument that any account can read, and no bound on its size.
  std::string input = std::to_string(title.size()) + "\n";
  input.reserve(input.size() + title.size() + data.size());
  input.append(title);
  input.append(data);
  Result<HelperEnd> end =
      runHelper({"submit", std::string(queue), format}, input, scheduler::kDocumentBound + std::chrono::seconds(5));
  if (!end) return Fail(end.error());
  if (end->exit_code != 0) return Fail(helperError(*end));
  return {};
}

Result<bool> cupsSchedulerProbe() {
  Result<HelperEnd> end = runHelper({"probe"}, {}, kCupsProbeBound);
  if (!end) return Fail(end.error());
  if (end->exit_code == 0) return true;
  if (end->exit_code == kSchedulerSilent) return false;
  return Fail(helperError(*end));
}

bool cupsSchedulerAnswers() {
  Result<bool> answers = cupsSchedulerProbe();
  return answers && *answers;
}

Result<void> printSystem(std::string_view name, std::string_view title, std::string_view data) {
  return submitCupsDocument(name, title, data, "application/vnd.cups-raw");
}

}  // namespace qb::printers
