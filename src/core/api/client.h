// The print-server client: the only way the agent talks to the print server.
// A Client is immutable after creation and safe to use from several tasks at
// once; each exchange works on its own copy of the settings and its own
// derived context.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "core/api/http_transport.h"
#include "core/api/records.h"

namespace qb {

// An answer with status 400 or higher.
struct APIError {
  std::int64_t Status = 0;
  std::string Message;  // the body's "message" member, or empty
  std::string Body;     // the raw body as read

  // "server: MESSAGE (HTTP STATUS)", or "server antwoordde HTTP STATUS"
  // without a message.
  [[nodiscard]] std::string Text() const;
};
Error NewAPIError(APIError e);

// A login that needs a team choice; its text is "kies een team".
struct TeamChoiceError {
  std::vector<Team> Teams;
};
Error NewTeamChoiceError(TeamChoiceError e);

// The server refused the device token (401 while a token was sent).
// Recognised by identity: errors::Is(err, ErrTokenRevoked()).
const Error& ErrTokenRevoked();

// The settings of the client's HTTP facility.
struct HTTPSettings {
  // Bounds an exchange that has no time-out of its own; zero: none.
  Duration Timeout{0};
  // The backend; nullptr: the platform's own (http::NewTransport).
  std::shared_ptr<http::Transport> Transport;
};

class Client {
 public:
  Client(std::string base_url, std::string token, HTTPSettings http);

  const std::string BaseURL;  // scheme and host, without a trailing "/"
  const std::string Token;    // empty for the login call
  const HTTPSettings HTTP;

  // POST /agent/login; a 409 answer becomes a TeamChoiceError.
  [[nodiscard]] qb::Result<LoginResponse> Login(const Context& ctx, const std::string& email,
                                                const std::string& password, std::int64_t team_id,
                                                const std::string& device_name, const std::string& install_id,
                                                const std::string& hostname, const std::string& os,
                                                const std::string& agent_version) const;

  // POST /agent/hello.
  [[nodiscard]] qb::Result<HelloResponse> Hello(const Context& ctx, const std::optional<Capabilities>& capabilities,
                                                const std::string& hostname, const std::string& os,
                                                const std::string& agent_version,
                                                const std::vector<PrinterInfo>& printers) const;

  // GET /agent/jobs/next, a long poll bounded by wait plus 15 seconds;
  // nullopt when the server has no job.
  [[nodiscard]] qb::Result<std::optional<Job>> NextJob(const Context& ctx, Duration wait) const;

  // POST /agent/jobs/ID/result; error_text is sent only when ok is false.
  [[nodiscard]] qb::Result<void> Result(const Context& ctx, std::int64_t job_id, bool ok,
                                        const std::string& error_text) const;

  // POST /agent/logout with the client's token.
  [[nodiscard]] qb::Result<void> Logout(const Context& ctx) const;

  // The extra time a job poll may take beyond the server's own hold.
  static constexpr Duration kPollMargin = std::chrono::seconds(15);

 private:
  using Decoder = std::function<qb::Result<void>(std::string_view)>;
  struct Outcome {
    int status = 0;  // 0 when no answer arrived
    std::optional<Error> error;
  };
  // One exchange: the only routine that touches the network.
  Outcome do_(const Context& ctx, std::string_view method, std::string_view path, const json::Value* body,
              const Decoder* result, Duration timeout) const;

  std::shared_ptr<http::Transport> transport_;
};

}  // namespace qb
