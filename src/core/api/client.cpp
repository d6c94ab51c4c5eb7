/*
 * Turns the agent's calls into JSON exchanges under "/api" and the answers into records or typed
 * errors. Each public method builds its body and decoder, hands them to do_ with a time-out, and
 * then looks at the Outcome. do_ sorts failures into three kinds: no answer at all, a refused
 * token, and an APIError with the raw body. Login reads that body again to offer a choice of
 * teams, while the other methods pass the error on unchanged.
 */
#include "core/api/client.h"

#include <chrono>
#include <string_view>

#include "base/format.h"
#include "base/version.h"

namespace qb {
namespace {

using std::chrono::seconds;

// "linux" or "windows", the first half of the build's system text.
std::string osName() {
  std::string_view os = BuildOS();
  // "linux/amd64" gives "linux"; without a slash, find returns npos and the whole text is kept.
  return std::string(os.substr(0, os.find('/')));
}

}  // namespace

std::string APIError::Text() const {
  if (!Message.empty()) return Sprintf("server: %s (HTTP %d)", Message, Status);
  return Sprintf("server antwoordde HTTP %d", Status);
}

Error NewAPIError(APIError e) {
  // Built before the move below, which takes Message out of e.
  std::string text = e.Text();
  return Error::Typed(std::move(e), std::move(text));
}

Error NewTeamChoiceError(TeamChoiceError e) { return Error::Typed(std::move(e), "kies een team"); }

const Error& ErrTokenRevoked() {
  // One object for the whole process, since callers compare by identity; an error made per call
  // would not match.
  static const Error err("token ongeldig of ingetrokken");
  return err;
}

// transport_ is declared last and so initialised last: it reads the member HTTP, because the
// parameter has been moved from by then.
Client::Client(std::string base_url, std::string token, HTTPSettings http)
    : BaseURL(std::move(base_url)),
      Token(std::move(token)),
      HTTP(std::move(http)),
      transport_(HTTP.Transport ? HTTP.Transport : http::NewTransport()) {}

Client::Outcome Client::do_(const Context& ctx, std::string_view method, std::string_view path, const json::Value* body,
                            const Decoder* result, Duration timeout) const {
  http::Request req;
  req.method = std::string(method);
  req.url = BaseURL + "/api" + std::string(path);
  // A null body leaves req.body unset, which also drops the Content-Type header below.
  if (body != nullptr) req.body = json::Compact(*body);
  // A time-out of the exchange's own replaces the client's overall one.
  req.timeout = timeout > Duration::zero() ? timeout : HTTP.Timeout;
  req.headers.emplace_back("Accept", "application/json");
  req.headers.emplace_back("User-Agent", Sprintf("quillbark-agent/%s (%s)", AgentVersion(), osName()));
  if (req.body) req.headers.emplace_back("Content-Type", "application/json");
  if (!Token.empty()) req.headers.emplace_back("Authorization", "Bearer " + Token);

  auto resp = http::Send(*transport_, ctx, req);
  // Status 0 marks that no answer arrived, so the error is the transport's.
  if (!resp) return {0, resp.error()};
  const int status = resp->status;

  // Tested before the general error branch. Without a token, as at login, a 401 falls through and
  // keeps the server's message.
  if (status == 401 && !Token.empty()) return {status, ErrTokenRevoked()};
  if (status < 400) {
    // With a 204 or an empty body the decoder does not run, and the caller's record stays as it
    // was constructed.
    if (result != nullptr && status != 204 && !resp->body.empty()) {
      auto decoded = (*result)(resp->body);
      if (!decoded) return {status, Errorf("onverwacht antwoord van server: %w", decoded.error())};
    }
    return {status, std::nullopt};
  }
  // The decode result is ignored because an error answer need not be JSON; while Message is empty,
  // Text() shows the bare HTTP code.
  APIError api{.Status = status, .Message = {}, .Body = std::move(resp->body)};
  (void)json::Decode(api.Body, [&api](json::Reader& r) { r.Text("message", api.Message); });
  return {status, NewAPIError(std::move(api))};
}

qb::Result<LoginResponse> Client::Login(const Context& ctx, const std::string& email, const std::string& password,
                                        std::int64_t team_id, const std::string& device_name,
                                        const std::string& install_id, const std::string& hostname,
                                        const std::string& os, const std::string& agent_version) const {
  LoginRequest req{email, password, team_id, device_name, install_id, hostname, os, agent_version};
  const json::Value body = ToJSON(req);
  LoginResponse resp;
  // Holds resp by reference, which is sound because do_ calls the decoder before it returns.
  const Decoder decode = [&resp](std::string_view text) { return DecodeRecord(text, resp); };
  auto out = do_(ctx, "POST", "/agent/login", &body, &decode, seconds(30));
  if (out.error) {
    // Only an APIError carries a status to test; a transport error or a refused token finds no
    // match here and is returned as it is.
    if (const auto* api = errors::As<APIError>(*out.error); api != nullptr && api->Status == 409) {
      TeamChoiceError choice;
      (void)json::Decode(api->Body, [&choice](json::Reader& r) { ReadList(r, "teams", choice.Teams); });
      return Fail(NewTeamChoiceError(std::move(choice)));
    }
    return Fail(*out.error);
  }
  return resp;
}

qb::Result<HelloResponse> Client::Hello(const Context& ctx, const std::optional<Capabilities>& capabilities,
                                        const std::string& hostname, const std::string& os,
                                        const std::string& agent_version,
                                        const std::vector<PrinterInfo>& printers) const {
  HelloRequest req{capabilities, hostname, os, agent_version, printers};
  const json::Value body = ToJSON(req);
  HelloResponse resp;
  const Decoder decode = [&resp](std::string_view text) { return DecodeRecord(text, resp); };
  auto out = do_(ctx, "POST", "/agent/hello", &body, &decode, seconds(30));
  if (out.error) return Fail(*out.error);
  return resp;
}

qb::Result<std::optional<Job>> Client::NextJob(const Context& ctx, Duration wait) const {
  Job job;
  const Decoder decode = [&job](std::string_view text) { return DecodeRecord(text, job); };
  // A wait of 50 seconds gives a time-out of 65, so the server can end its hold and answer before
  // the client gives up.
  auto out = do_(ctx, "GET", "/agent/jobs/next", nullptr, &decode, wait + kPollMargin);
  if (out.error) return Fail(*out.error);
  // ID 0 counts as no job, whatever the status.
  if (out.status == 204 || job.ID == 0) return std::optional<Job>();
  return std::optional<Job>(std::move(job));
}

qb::Result<void> Client::Result(const Context& ctx, std::int64_t job_id, bool ok, const std::string& error_text) const {
  const json::Value body = ResultBody(ok, error_text);
  // Without a decoder, any status below 400 is success and the answer's body is ignored.
  auto out = do_(ctx, "POST", Sprintf("/agent/jobs/%d/result", job_id), &body, nullptr, seconds(15));
  if (out.error) return Fail(*out.error);
  return {};
}

qb::Result<void> Client::Logout(const Context& ctx) const {
  auto out = do_(ctx, "POST", "/agent/logout", nullptr, nullptr, seconds(15));
  if (out.error) return Fail(*out.error);
  return {};
}

}  // namespace qb
