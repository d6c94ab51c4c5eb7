// A signed-in agent against the fake print server, run in a thread of its
// own, with back-off waits and report sleeps counted rather than waited.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/json.h"
#include "core/agent/agent.h"
#include "core/api/http_transport.h"
#include "support/eventually.h"
#include "support/fake_print_server.h"
#include "support/log_capture.h"
#include "support/scratch.h"

namespace qb::test {

inline constexpr const char* kToken = "geheim-token-123";
inline constexpr const char* kIdle = "niet ingelogd: open het Quillbark-venster of gebruik `quillbark-agent login`";

// The platform's own HTTP backend, noting each request's time-out.
class RecordingTransport : public http::Transport {
 public:
  Result<http::Response> RoundTrip(const Context& ctx, const http::Request& req) override {
    {
      std::lock_guard lock(mu_);
      timeouts_.emplace_back(req.url, req.timeout);
    }
    return real_->RoundTrip(ctx, req);
  }
  // The time-outs of the requests whose address ends with path.
  std::vector<Duration> TimeoutsOf(const std::string& path) {
    std::lock_guard lock(mu_);
    std::vector<Duration> out;
    for (const auto& [url, t] : timeouts_) {
      if (url.ends_with(path)) out.push_back(t);
    }
    return out;
  }

 private:
  std::shared_ptr<http::Transport> real_ = http::NewTransport();
  std::mutex mu_;
  std::vector<std::pair<std::string, Duration>> timeouts_;
};

// What the agent waited and slept; shared with report tasks that may
// outlive a test's agent.
struct Waits {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Duration> backoffs;
  std::vector<Duration> sleeps;
  bool hold_sleeps = false;  // report sleeps block until released

  void ReleaseSleeps() {
    {
      std::lock_guard lock(mu);
      hold_sleeps = false;
    }
    cv.notify_all();
  }
  std::vector<Duration> Backoffs() {
    std::lock_guard lock(mu);
    return backoffs;
  }
  std::vector<Duration> Sleeps() {
    std::lock_guard lock(mu);
    return sleeps;
  }
};

inline test::Reply JSONReply(int status, std::string body) {
  return test::Reply(status, std::move(body), {{"Content-Type", "application/json"}});
}

class AgentHarness : public ::testing::Test {
 protected:
  AgentHarness() {
    LogCapture::Clear();
    store_ = NewConfigStore(dir_.Text("config.json")).value();
    print_log_ = std::make_shared<PrintLog>(dir_.Text("logs/print-log.csv"));
    // The server holds every poll until a test releases it.
    server_.Handle("/api/agent/jobs/next", test::Reply(204).Held());
    server_.Handle("/api/agent/hello", HelloReply("[]", 0));
  }
  ~AgentHarness() override {
    Stop();
    waits_->ReleaseSleeps();
    // Report tasks still running end before the server goes away.
    if (agent_) agent_->results().Wait();
  }

  static test::Reply HelloReply(const std::string& printers, std::int64_t poll_timeout) {
    return JSONReply(200, R"({"device":{"id":3,"name":"Kassa 1"},"team":{"id":9,"name":"Winkel"},"printers":)" +
                              printers + R"(,"poll_timeout":)" + std::to_string(poll_timeout) + "}");
  }

  // Signs in; keys ("net:host:port") are configured as network printers,
  // for a job goes only to a printer of this computer.
  void SignIn(const std::vector<std::string>& keys = {}) {
    ASSERT_TRUE(store_->Update([&](Config& c) {
      if (!keys.empty()) c.NetworkPrinters.clear();
      for (const std::string& key : keys) {
        const std::size_t colon = key.rfind(':');
        c.NetworkPrinters.push_back(
            NetworkPrinter{.Name = "", .Host = key.substr(4, colon - 4), .Port = std::stoll(key.substr(colon + 1))});
      }
      c.ServerURL = server_.URL();
      c.Token = kToken;
      c.UserEmail = "kassa@example.nl";
      c.TeamName = "Winkel";
      c.DeviceName = "Kassa 1";
    }));
    store_->Changed().TryTake();
  }

  AgentOptions Options() {
    AgentOptions o;
    o.transport = transport_;
    o.results_wait = std::chrono::seconds(10);
    // Network printers are not asked for their states unless a test says so.
    o.probe = [](const std::string&, bool) { return PrinterState::kUnknown; };
    o.wait = [w = waits_](const Context& ctx, Duration d) {
      std::lock_guard lock(w->mu);
      w->backoffs.push_back(d);
      return ctx.Done();
    };
    o.sleep = [w = waits_](Duration d) {
      std::unique_lock lock(w->mu);
      w->sleeps.push_back(d);
      w->cv.wait(lock, [&] { return !w->hold_sleeps; });
    };
    return o;
  }

  void Start() { Start(Options()); }
  void Start(AgentOptions options) {
    agent_ = std::make_unique<Agent>(store_, dir_.Text("logs/quillbark-agent.log"), print_log_, std::move(options));
    auto [ctx, cancel] = WithCancel(Context::Background());
    cancel_ = cancel;
    runner_ = std::thread([this, c = ctx] { agent_->Run(c); });
  }
  void Stop() {
    if (!runner_.joinable()) return;
    cancel_();
    server_.Release();
    runner_.join();
  }

  // The next poll (or the one held now) answers with this job.
  void Deliver(const std::string& job_json) {
    server_.Enqueue("/api/agent/jobs/next", JSONReply(200, job_json));
    server_.Release();
  }

  // The requests to one path, in order.
  std::vector<test::RecordedRequest> RequestsTo(const std::string& path) const {
    std::vector<test::RecordedRequest> out;
    for (auto& r : server_.Requests()) {
      if (r.target == path) out.push_back(r);
    }
    return out;
  }
  // Waits (up to 30 s) until n requests to path have arrived.
  bool WaitRequests(const std::string& path, std::size_t n) const {
    return Eventually([&] { return RequestsTo(path).size() >= n; });
  }
  // Waits (up to 30 s) until the status satisfies pred.
  bool WaitStatus(const std::function<bool(const LiveStatus&)>& pred) const {
    return Eventually([&] { return pred(agent_->status()); });
  }

  LogCapture capture_;
  ScratchDir dir_;
  test::FakePrintServer server_;
  std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
  std::shared_ptr<Waits> waits_ = std::make_shared<Waits>();
  std::shared_ptr<ConfigStore> store_;
  std::shared_ptr<PrintLog> print_log_;
  std::unique_ptr<Agent> agent_;
  CancelFunc cancel_;
  std::thread runner_;
};

}  // namespace qb::test
