// The demo print server: the server's side of the agent's protocol (sign-in
// with a team choice, hello, the long poll for jobs, results, sign-out), a
// small API through which a till sends jobs, and the demo page. Everything is
// kept in memory; two accounts are built in.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/panel/handler.h"

namespace qb::demo {

class VirtualPrinter;

struct DemoOptions {
  // The password of both accounts.
  std::string password = "demo";
  // How long a poll for a job is held open (the hello tells the agent).
  std::chrono::seconds poll_timeout{25};
  // A job handed out and not reported within this time is offered again.
  std::chrono::seconds reoffer_after{60};
  // The first job's id; 0: the start's time in milliseconds since 1970, so
  // that a restarted server hands out no id again that an agent may
  // remember as printed.
  std::int64_t first_job = 0;
  // One line per event worth showing (sign-ins, jobs, results).
  std::function<void(const std::string&)> log;
};

// The built-in accounts, as the start-up text and the page show them.
struct DemoAccount {
  std::string email;
  std::string name;
  std::vector<std::int64_t> teams;
};
const std::vector<DemoAccount>& DemoAccounts();
// The name of a built-in team ("" for an unknown id).
std::string DemoTeamName(std::int64_t id);

// Serves only requests that name this computer as it names itself
// (127.0.0.1, localhost, [::1], or the host it listens on), so that a web
// page from elsewhere cannot reach a server on the loopback address through
// a name of its own; others get 403.
panel::Handler OnlyLocalNames(panel::Handler next, const std::string& listen_host = "127.0.0.1");

class PrintServer {
 public:
  // printer may be null: the page then shows no receipts.
  PrintServer(DemoOptions options, std::shared_ptr<VirtualPrinter> printer);
  ~PrintServer();
  PrintServer(const PrintServer&) = delete;
  PrintServer& operator=(const PrintServer&) = delete;

  // The route table. It may be called on many threads at once; a poll for
  // a job waits inside it, until a job comes, the poll time-out passes or
  // the request's context ends.
  [[nodiscard]] panel::Handler Handler();

  // The status of a job ("queued", "sent", "done" or "failed"), or nullopt.
  [[nodiscard]] std::optional<std::string> JobStatus(std::int64_t id) const;
  // How many polls wait for a job now.
  [[nodiscard]] int WaitingPolls() const;

 private:
  enum class JobState { kQueued, kSent, kDone, kFailed };
  struct Device {
    std::int64_t id = 0;
    std::int64_t team = 0;
    std::string email;
    std::string name;
    std::string install_id;
    std::string token;
    std::chrono::steady_clock::time_point last_seen{};
    // Counts the device's polls: a newer one ends the one before, which its
    // agent has given up.
    std::int64_t polls = 0;
  };
  struct Printer {
    std::int64_t id = 0;
    std::int64_t device = 0;
    std::string key;
    std::string name;
    std::string type;
  };
  struct Job {
    std::int64_t id = 0;
    std::int64_t printer = 0;
    std::string title;
    std::string content_type;
    std::int64_t copies = 1;
    std::string data_base64;
    JobState state = JobState::kQueued;
    std::string error;
    std::int64_t offers = 0;
    std::chrono::steady_clock::time_point sent_at{};
  };

  panel::Answer route(const panel::Request& req);
  panel::Answer login(const panel::Request& req);
  panel::Answer hello(const panel::Request& req, std::int64_t device);
  panel::Answer nextJob(const panel::Request& req, std::int64_t device);
  panel::Answer result(const panel::Request& req, std::int64_t device, std::int64_t job);
  panel::Answer logout(std::int64_t device);
  panel::Answer createJob(const panel::Request& req);
  panel::Answer jobStatus(std::int64_t job) const;
  panel::Answer printers() const;
  panel::Answer receipts() const;

  // The device whose token the request carries.
  std::optional<std::int64_t> deviceOf(const panel::Request& req);
  static std::string tokenOf(const panel::Request& req);
  // A job that this device may print now: queued, or handed out so long ago
  // that its result is taken to be lost. Under mu_.
  Job* offerable(const Device& device, std::chrono::steady_clock::time_point now,
                 std::optional<std::chrono::steady_clock::time_point>& next_reoffer);
  void log(const std::string& line) const;

  DemoOptions options_;
  std::shared_ptr<VirtualPrinter> printer_;
  mutable std::mutex mu_;
  std::condition_variable jobs_changed_;
  std::map<std::int64_t, Device> devices_;
  std::map<std::int64_t, Printer> printers_;
  std::map<std::int64_t, Job> jobs_;
  std::int64_t next_device_ = 1;
  std::int64_t next_printer_ = 1;
  std::int64_t next_job_ = 1;
  int waiting_ = 0;
};

}  // namespace qb::demo
