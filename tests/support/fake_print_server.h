// A scriptable print server for the tests: a real HTTP server on a loopback
// port chosen by the system, answering per path and recording every request.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qb::test {

using FieldList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  FieldList headers;   // in the order received, names as sent
  std::string body;    // the raw bytes

  // The first header of that name (letter case ignored), or nullopt.
  [[nodiscard]] std::optional<std::string> Header(std::string_view name) const;
};

struct Reply {
  Reply() = default;
  explicit Reply(int status_code, std::string body_bytes = {}, FieldList header_list = {})
      : status(status_code), headers(std::move(header_list)), body(std::move(body_bytes)) {}
  // Waits d before answering.
  Reply& After(std::chrono::milliseconds d) {
    delay = d;
    return *this;
  }
  // Holds the answer back until Release() or the server's end.
  Reply& Held() {
    hold = true;
    return *this;
  }

  int status = 200;
  FieldList headers;  // Content-Length is added
  std::string body;
  std::chrono::milliseconds delay{0};
  bool hold = false;
};

class FakePrintServer {
 public:
  FakePrintServer();
  ~FakePrintServer();
  FakePrintServer(const FakePrintServer&) = delete;
  FakePrintServer& operator=(const FakePrintServer&) = delete;

  // "http://127.0.0.1:PORT".
  [[nodiscard]] std::string URL() const;
  [[nodiscard]] int Port() const { return port_; }

  // The answer for every request to target (path and query, exactly).
  void Handle(const std::string& target, Reply reply);
  // A one-time answer for the next request to target, used before the
  // answer of Handle; several queue up in order.
  void Enqueue(const std::string& target, Reply reply);
  // Answers every held request.
  void Release();
  // Asked first for every request: an answer, or nullopt for the ones of
  // Enqueue and Handle. Runs on the server's thread; once Respond returns,
  // the responder before is not running and not called again.
  using Responder = std::function<std::optional<Reply>(const RecordedRequest&)>;
  void Respond(Responder responder);

  // Every request received so far, in order of arrival.
  [[nodiscard]] std::vector<RecordedRequest> Requests() const;
  // The connections accepted so far.
  [[nodiscard]] std::size_t Connections() const { return connections_; }
  // Waits until at least n requests have arrived; false after 30 s.
  bool WaitForRequests(std::size_t n) const;

  // Unknown targets get 404 with {"message":"niet gevonden"}.
 private:
  struct Impl;
  Reply pick(const RecordedRequest& req);
  void record(RecordedRequest req);

  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  std::atomic<std::size_t> connections_{0};
  mutable std::mutex mu_;
  mutable std::condition_variable arrived_;
  std::map<std::string, Reply> handlers_;
  // Held while the responder runs, so that Respond() waits for a call in
  // progress and the old responder's captures may go once it returns.
  std::mutex responder_mu_;
  Responder responder_;
  std::map<std::string, std::vector<Reply>> queued_;
  std::vector<RecordedRequest> requests_;
  std::thread thread_;
};

}  // namespace qb::test
