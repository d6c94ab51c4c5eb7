// The demo print server's routes and state. One lock guards the state; a
// poll for a job waits on a condition variable under it, woken by a new job,
// a result, or the end of the request.
#include "demo/print_server.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "base/base64.h"
#include "base/format.h"
#include "base/json.h"
#include "base/os.h"
#include "base/text.h"
#include "demo/escpos.h"
#include "demo/virtual_printer.h"

namespace qb::embedded {
std::string_view DemoPage();
}  // namespace qb::embedded

namespace qb::demo {
namespace {

using Clock = std::chrono::steady_clock;
using panel::Answer;
using panel::Request;

// The columns and code page that the server gives every printer: an 80 mm
// receipt printer with its standard font, in the code page of EncodeReceipt.
constexpr std::int64_t kColumns = 48;
constexpr const char* kCodepage = "cp858";
// A device whose agent was not heard for this much longer than a poll is
// shown as away.
constexpr auto kAwayAfter = std::chrono::seconds(20);

struct Team {
  std::int64_t id;
  const char* name;
};
constexpr Team kTeams[] = {{1, "Demowinkel"}, {2, "Demokraam"}};

Answer message(int status, const std::string& text) {
  json::Value v = json::Value::object();
  v["message"] = text;
  return panel::writeJSON(status, v);
}

Answer noContent() {
  Answer a;
  a.status = 204;
  return a;
}

json::Value teamJSON(std::int64_t id) {
  json::Value v = json::Value::object();
  v["id"] = id;
  v["name"] = DemoTeamName(id);
  return v;
}

json::Value idName(std::int64_t id, const std::string& name) {
  json::Value v = json::Value::object();
  v["id"] = id;
  v["name"] = name;
  return v;
}

// The path of a target without its query.
std::string_view pathOf(std::string_view target) { return target.substr(0, target.find('?')); }

// A job id in a path: decimal digits, 1 or more.
std::optional<std::int64_t> parseID(std::string_view text) {
  std::int64_t id = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size() || id < 1) return std::nullopt;
  return id;
}

std::string stateWord(int state) {
  constexpr const char* kWords[] = {"queued", "sent", "done", "failed"};
  return kWords[state];
}

bool sameEmail(std::string_view a, std::string_view b) { return AsciiLower(TrimSpace(a)) == AsciiLower(b); }

}  // namespace

const std::vector<DemoAccount>& DemoAccounts() {
  static const std::vector<DemoAccount> accounts = {
      {"demo@quillbark.test", "Demo", {1}},
      {"teams@quillbark.test", "Demo met twee teams", {1, 2}},
  };
  return accounts;
}

std::string DemoTeamName(std::int64_t id) {
  for (const Team& t : kTeams) {
    if (t.id == id) return t.name;
  }
  return "";
}

panel::Handler OnlyLocalNames(panel::Handler next, const std::string& listen_host) {
  return [next = std::move(next), listen = AsciiLower(listen_host)](const Request& req) {
    std::string host = AsciiLower(req.Header("Host").value_or(""));
    if (const auto colon = host.rfind(':'); colon != std::string::npos && host.find(']', colon) == std::string::npos) {
      host.resize(colon);
    }
    if (host != "127.0.0.1" && host != "localhost" && host != "[::1]" && host != listen) {
      return message(403, "Onbekende servernaam.");
    }
    return next(req);
  };
}

PrintServer::PrintServer(DemoOptions options, std::shared_ptr<VirtualPrinter> printer)
    : options_(std::move(options)), printer_(std::move(printer)) {
  next_job_ =
      options_.first_job > 0
          ? options_.first_job
          : std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
}

PrintServer::~PrintServer() = default;

panel::Handler PrintServer::Handler() {
  return [this](const Request& req) { return route(req); };
}

void PrintServer::log(const std::string& line) const {
  if (options_.log) options_.log(line);
}

Answer PrintServer::route(const Request& req) {
  const std::string_view path = pathOf(req.target);
  const bool get = req.method == "GET";
  const bool post = req.method == "POST";
  if (path == "/" && get) {
    Answer a;
    a.Set("Content-Type", "text/html; charset=utf-8");
    a.Set("Cache-Control", "no-store");
    a.body = std::string(embedded::DemoPage());
    return a;
  }
  if (path == "/api/agent/login" && post) return login(req);
  if (path.starts_with("/api/agent/")) {
    const auto device = deviceOf(req);
    if (!device) return message(401, "token ongeldig of ingetrokken");
    if (path == "/api/agent/hello" && post) return hello(req, *device);
    if (path == "/api/agent/jobs/next" && get) return nextJob(req, *device);
    if (path == "/api/agent/logout" && post) return logout(*device);
    constexpr std::string_view kJobs = "/api/agent/jobs/";
    constexpr std::string_view kResult = "/result";
    if (post && path.starts_with(kJobs) && path.ends_with(kResult) && path.size() > kJobs.size() + kResult.size()) {
      const auto id = parseID(path.substr(kJobs.size(), path.size() - kJobs.size() - kResult.size()));
      if (id) return result(req, *device, *id);
    }
  }
  if (path == "/api/print-jobs" && post) return createJob(req);
  constexpr std::string_view kPrintJobs = "/api/print-jobs/";
  if (path.starts_with(kPrintJobs) && get) {
    if (const auto id = parseID(path.substr(kPrintJobs.size()))) return jobStatus(*id);
  }
  if (path == "/api/printers" && get) return printers();
  if (path == "/api/receipts" && get) return receipts();
  return message(404, "niet gevonden");
}

std::string PrintServer::tokenOf(const Request& req) {
  const std::string auth = req.Header("Authorization").value_or("");
  constexpr std::string_view kBearer = "Bearer ";
  return auth.starts_with(kBearer) ? auth.substr(kBearer.size()) : "";
}

std::optional<std::int64_t> PrintServer::deviceOf(const Request& req) {
  const std::string token = tokenOf(req);
  if (token.empty()) return std::nullopt;
  std::lock_guard lock(mu_);
  for (auto& [id, d] : devices_) {
    if (!d.token.empty() && d.token == token) {
      d.last_seen = Clock::now();
      return id;
    }
  }
  return std::nullopt;
}

Answer PrintServer::login(const Request& req) {
  std::string email;
  std::string password;
  std::int64_t team = 0;
  std::string device_name;
  std::string install_id;
  std::string hostname;
  if (!json::Decode(req.body, [&](json::Reader& r) {
        r.Text("email", email)
            .Text("password", password)
            .Int("team_id", team)
            .Text("device_name", device_name)
            .Text("install_id", install_id)
            .Text("hostname", hostname);
      })) {
    return message(400, "Het verzoek is geen geldige JSON.");
  }
  const DemoAccount* account = nullptr;
  for (const DemoAccount& a : DemoAccounts()) {
    if (sameEmail(email, a.email)) account = &a;
  }
  if (account == nullptr || password != options_.password) {
    log(Sprintf("aanmelden geweigerd voor %q", email));
    return message(401, "E-mailadres of wachtwoord klopt niet.");
  }
  if (team == 0 && account->teams.size() == 1) team = account->teams.front();
  if (team == 0) {
    json::Value v = json::Value::object();
    v["message"] = "Kies een team.";
    v["teams"] = json::Value::array();
    for (std::int64_t t : account->teams) v["teams"].push_back(teamJSON(t));
    return panel::writeJSON(409, v);
  }
  if (std::find(account->teams.begin(), account->teams.end(), team) == account->teams.end()) {
    return message(403, Sprintf("Dit account hoort niet bij team %d.", team));
  }
  auto token = os::RandomBytes(24);
  if (!token) return message(500, "Er kon geen token gemaakt worden: " + token.error().Message());

  std::lock_guard lock(mu_);
  // The same installation in the same team signs in as the same device
  // again; its old token ends.
  Device* device = nullptr;
  for (auto& [id, d] : devices_) {
    if (!install_id.empty() && d.install_id == install_id && d.team == team) device = &d;
  }
  if (device == nullptr) {
    const std::int64_t id = next_device_++;
    device = &devices_[id];
    device->id = id;
    device->team = team;
    device->install_id = install_id;
  }
  device->email = account->email;
  if (!device_name.empty()) {
    device->name = device_name;
  } else if (device->name.empty()) {
    device->name = hostname.empty() ? Sprintf("Kassa %d", device->id) : hostname;
  }
  device->token = HexLower(*token);
  device->last_seen = Clock::now();
  log(Sprintf("aangemeld: %s, team %s, apparaat %d %q", account->email, DemoTeamName(team), device->id, device->name));

  json::Value v = json::Value::object();
  v["token"] = device->token;
  v["device"] = idName(device->id, device->name);
  v["team"] = teamJSON(team);
  json::Value user = json::Value::object();
  user["name"] = account->name;
  user["email"] = account->email;
  v["user"] = user;
  return panel::writeJSON(200, v);
}

Answer PrintServer::hello(const Request& req, std::int64_t device_id) {
  struct Announced {
    std::string key;
    std::string name;
    std::string type;
  };
  std::vector<Announced> announced;
  if (!json::Decode(req.body, [&](json::Reader& r) {
        r.List("printers", [&](json::Reader& p) {
          Announced a;
          p.Text("key", a.key).Text("name", a.name).Text("type", a.type);
          announced.push_back(std::move(a));
        });
      })) {
    return message(400, "Het verzoek is geen geldige JSON.");
  }

  std::lock_guard lock(mu_);
  Device& device = devices_.at(device_id);
  // A printer missing from a hello stays known: hellos may arrive out of
  // order (a hello of a cycle that the agent gave up can reach the server
  // after the next cycle's), and a job for a printer that is really gone
  // fails at the agent with a reason.
  std::vector<std::int64_t> ids;
  for (const Announced& a : announced) {
    if (!a.key.starts_with("sys:") && !a.key.starts_with("net:")) continue;
    const auto known = std::find_if(printers_.begin(), printers_.end(), [&](const auto& p) {
      return p.second.device == device_id && p.second.key == a.key;
    });
    std::int64_t id = 0;
    if (known != printers_.end()) {
      id = known->first;
    } else {
      id = next_printer_++;
      log(Sprintf("printer %d: %s van apparaat %d", id, a.key, device_id));
    }
    printers_[id] = Printer{.id = id, .device = device_id, .key = a.key, .name = a.name, .type = a.type};
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  log(Sprintf("hello van apparaat %d: %d printer(s)", device_id, ids.size()));
  jobs_changed_.notify_all();

  json::Value list = json::Value::array();
  for (std::int64_t id : ids) {
    const Printer& p = printers_.at(id);
    json::Value v = json::Value::object();
    v["id"] = p.id;
    v["key"] = p.key;
    v["name"] = p.name;
    v["label"] = nullptr;
    v["columns"] = kColumns;
    v["codepage"] = kCodepage;
    list.push_back(v);
  }
  json::Value v = json::Value::object();
  v["device"] = idName(device.id, device.name);
  v["team"] = teamJSON(device.team);
  v["printers"] = list;
  v["poll_timeout"] = static_cast<std::int64_t>(options_.poll_timeout.count());
  return panel::writeJSON(200, v);
}

PrintServer::Job* PrintServer::offerable(const Device& device, Clock::time_point now,
                                         std::optional<Clock::time_point>& next_reoffer) {
  for (auto& [id, job] : jobs_) {
    if (printers_.at(job.printer).device != device.id) continue;
    if (job.state == JobState::kQueued) return &job;
    if (job.state == JobState::kSent) {
      const auto due = job.sent_at + options_.reoffer_after;
      if (due <= now) return &job;
      if (!next_reoffer || due < *next_reoffer) next_reoffer = due;
    }
  }
  return nullptr;
}

Answer PrintServer::nextJob(const Request& req, std::int64_t device_id) {
  const auto deadline = Clock::now() + options_.poll_timeout;
  // The request's end (the agent went away, or the server stops) wakes the
  // wait; taking the lock first means the wake cannot fall between the
  // check and the wait. The registration is made before the lock is taken
  // and goes after it is let go, since it may wait for a wake in progress.
  const auto gone = req.ctx.OnDone([this] {
    { std::lock_guard wake(mu_); }
    jobs_changed_.notify_all();
  });
  const std::string token = tokenOf(req);
  std::unique_lock lock(mu_);
  const std::int64_t mine = ++devices_.at(device_id).polls;
  jobs_changed_.notify_all();  // the poll before ends
  ++waiting_;
  struct Leave {
    int& waiting;
    ~Leave() { --waiting; }
  } leave{waiting_};
  for (;;) {
    if (req.ctx.Done()) return noContent();
    const auto it = devices_.find(device_id);
    if (it == devices_.end() || it->second.token != token) return message(401, "token ongeldig of ingetrokken");
    // A newer poll of the device means that its agent gave this one up.
    if (it->second.polls != mine) return noContent();
    const auto now = Clock::now();
    std::optional<Clock::time_point> next_reoffer;
    if (Job* job = offerable(it->second, now, next_reoffer)) {
      const bool again = job->state == JobState::kSent;
      job->state = JobState::kSent;
      job->sent_at = now;
      ++job->offers;
      log(again ? Sprintf("job %d opnieuw aangeboden aan apparaat %d (geen resultaat binnen %ds)", job->id, device_id,
                          options_.reoffer_after.count())
                : Sprintf("job %d aangeboden aan apparaat %d", job->id, device_id));
      json::Value v = json::Value::object();
      v["id"] = job->id;
      v["printer_key"] = printers_.at(job->printer).key;
      v["title"] = job->title;
      v["content_type"] = job->content_type;
      v["copies"] = job->copies;
      v["data_base64"] = job->data_base64;
      return panel::writeJSON(200, v);
    }
    if (now >= deadline) return noContent();
    jobs_changed_.wait_until(lock, next_reoffer ? std::min(deadline, *next_reoffer) : deadline);
  }
}

Answer PrintServer::result(const Request& req, std::int64_t device_id, std::int64_t job_id) {
  std::string status;
  std::string error;
  if (!json::Decode(req.body, [&](json::Reader& r) { r.Text("status", status).Text("error", error); })) {
    return message(400, "Het verzoek is geen geldige JSON.");
  }
  if (status != "done" && status != "failed") return message(400, "status moet \"done\" of \"failed\" zijn");
  std::lock_guard lock(mu_);
  const auto it = jobs_.find(job_id);
  if (it == jobs_.end() || printers_.at(it->second.printer).device != device_id || it->second.offers == 0) {
    return message(404, Sprintf("job %d is niet aan dit apparaat aangeboden", job_id));
  }
  Job& job = it->second;
  // "done" is final: a failed attempt whose report came late, or a repeated
  // report, changes nothing then. A "done" after a "failed" (the job was
  // offered again and printed) replaces it.
  if (job.state == JobState::kDone || (job.state == JobState::kFailed && status == "failed")) return noContent();
  job.state = status == "done" ? JobState::kDone : JobState::kFailed;
  job.error = status == "done" ? "" : error;
  job.data_base64.clear();  // never offered again
  log(status == "done" ? Sprintf("job %d geprint", job_id) : Sprintf("job %d mislukt: %s", job_id, error));
  jobs_changed_.notify_all();
  return noContent();
}

Answer PrintServer::logout(std::int64_t device_id) {
  std::lock_guard lock(mu_);
  Device& device = devices_.at(device_id);
  device.token.clear();
  log(Sprintf("afgemeld: apparaat %d %q", device.id, device.name));
  jobs_changed_.notify_all();
  return noContent();
}

Answer PrintServer::createJob(const Request& req) {
  // A till sends JSON; a form of a web page elsewhere cannot (its browser
  // would ask first, and this server does not answer that).
  const std::string type = AsciiLower(req.Header("Content-Type").value_or(""));
  if (!type.starts_with("application/json"))
    return message(415, "Stuur de job als JSON (Content-Type: application/json).");
  std::int64_t printer_id = 0;
  std::string title;
  std::string content_type;
  std::int64_t copies = 0;
  std::string data_base64;
  std::string text;
  if (auto read = json::Decode(req.body,
                               [&](json::Reader& r) {
                                 r.Int("printer_id", printer_id)
                                     .Text("title", title)
                                     .Text("content_type", content_type)
                                     .Int("copies", copies)
                                     .Text("data_base64", data_base64)
                                     .Text("text", text);
                               });
      !read) {
    return message(400, "Het verzoek is geen geldige job: " + read.error().Message());
  }
  if (data_base64.empty() == text.empty()) return message(400, "Stuur data_base64 of text (een van beide).");
  if (!data_base64.empty()) {
    if (const Base64Decoded decoded = DecodeBase64(data_base64); decoded.fault) {
      return message(400, "data_base64: " + decoded.FaultText());
    }
  } else {
    data_base64 = EncodeBase64(EncodeReceipt(text));
    if (content_type.empty()) content_type = "escpos";
  }
  if (content_type.empty()) content_type = "raw";
  if (title.empty()) title = "Bon";
  if (copies < 1) copies = 1;

  std::lock_guard lock(mu_);
  const auto printer = printers_.find(printer_id);
  if (printer == printers_.end()) return message(422, Sprintf("Onbekende printer_id %d.", printer_id));
  const std::int64_t id = next_job_++;
  jobs_[id] = Job{.id = id,
                  .printer = printer_id,
                  .title = title,
                  .content_type = content_type,
                  .copies = copies,
                  .data_base64 = std::move(data_base64),
                  .error = "",
                  .offers = 0,
                  .sent_at = {}};
  log(Sprintf("job %d voor printer %d (%s): %q", id, printer_id, printer->second.key, title));
  jobs_changed_.notify_all();
  json::Value v = json::Value::object();
  v["id"] = id;
  Answer a = panel::writeJSON(201, v);
  a.Set("Location", Sprintf("/api/print-jobs/%d", id));
  return a;
}

int PrintServer::WaitingPolls() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

std::optional<std::string> PrintServer::JobStatus(std::int64_t id) const {
  std::lock_guard lock(mu_);
  const auto it = jobs_.find(id);
  if (it == jobs_.end()) return std::nullopt;
  return stateWord(static_cast<int>(it->second.state));
}

Answer PrintServer::jobStatus(std::int64_t id) const {
  std::lock_guard lock(mu_);
  const auto it = jobs_.find(id);
  if (it == jobs_.end()) return message(404, Sprintf("Onbekende job %d.", id));
  json::Value v = json::Value::object();
  v["id"] = id;
  v["status"] = stateWord(static_cast<int>(it->second.state));
  v["error"] = it->second.error;
  v["offers"] = it->second.offers;
  return panel::writeJSON(200, v);
}

Answer PrintServer::printers() const {
  std::lock_guard lock(mu_);
  const auto now = Clock::now();
  json::Value list = json::Value::array();
  for (const auto& [id, p] : printers_) {
    const Device& d = devices_.at(p.device);
    json::Value v = json::Value::object();
    v["id"] = id;
    v["key"] = p.key;
    v["name"] = p.name;
    v["type"] = p.type;
    v["label"] = nullptr;
    v["columns"] = kColumns;
    v["codepage"] = kCodepage;
    v["device"] = idName(d.id, d.name);
    v["team"] = teamJSON(d.team);
    v["online"] = !d.token.empty() && now - d.last_seen < options_.poll_timeout + kAwayAfter;
    list.push_back(v);
  }
  return panel::writeJSON(200, list);
}

Answer PrintServer::receipts() const {
  json::Value list = json::Value::array();
  if (printer_) {
    for (const Receipt& r : printer_->Receipts()) {
      json::Value v = json::Value::object();
      v["number"] = r.number;
      v["at"] = FormatRFC3339(r.at);
      v["bytes"] = r.bytes;
      v["file"] = r.file;
      v["text"] = r.text;
      list.push_back(v);
    }
  }
  json::Value v = json::Value::object();
  v["printer"] = printer_ ? printer_->Address() : "";
  v["folder"] = printer_ ? os::PathText(printer_->Folder()) : "";
  v["receipts"] = list;
  return panel::writeJSON(200, v);
}

}  // namespace qb::demo
