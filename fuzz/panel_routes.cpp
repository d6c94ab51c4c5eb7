// The panel's route table behind its guard, with random methods, targets,
// headers and bodies. Sign-in and the test receipt are left out: they reach
// the print server and printers, whatever the input names. Whatever comes
// in, nothing crashes, and nothing that the guard must refuse gets through.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "base/text.h"
#include "core/panel/ui.h"
#include "fuzz_input.h"

namespace {

namespace fs = std::filesystem;

// Sends one generated request per input to the panel's guarded handler, then works out from the
// request alone whether the guard had to refuse it. The expected verdict uses the same address
// that the UI was built with. The store, agent and UI are made once in a temporary folder and kept
// for later inputs, so anything a request changes there carries over.
const char* const kAddr = "127.0.0.1:17717";
const char* const kMethods[] = {"GET", "POST", "HEAD", "PUT", "DELETE", "OPTIONS"};
const char* const kPaths[] = {"/",
                              "/api/status",
                              "/api/logout",
                              "/api/network-printers",
                              "/api/network-printers/remove",
                              "/api/diagnose",
                              "/api/printer-states",
                              "/favicon.ico"};
const char* const kHeaderNames[] = {"Host", "X-Quillbark", "Origin", "Content-Type", "host", "x-quillbark", "Cookie"};
const char* const kHeaderValues[] = {"127.0.0.1:17717",        "localhost:17717",  "[::1]:17717", "1",
                                     "http://127.0.0.1:17717", "application/json", "null"};

struct World {
  // Builds from the inside out: the agent needs the store, the UI needs both, and the guard wraps
  // the UI's handler. Requests go to the wrapped one.
  World() {
    const std::string name = qb::fuzz::NewFolder().string();
    store = qb::NewConfigStore(name + "/config.json").value();
    agent = std::make_shared<qb::Agent>(store, name + "/quillbark-agent.log",
                                        std::make_shared<qb::PrintLog>(name + "/print-log.csv"));
    ui = std::make_unique<qb::UI>(agent, store, kAddr);
    handler = ui->guard(ui->Handler());
  }
  std::shared_ptr<qb::ConfigStore> store;
  std::shared_ptr<qb::Agent> agent;
  std::unique_ptr<qb::UI> ui;
  qb::panel::Handler handler;
};

std::string pick(FuzzedDataProvider& in, const char* const* list, std::size_t n) {
  return qb::fuzz::Pick(in, list, n, 40);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  FuzzedDataProvider in(data, size);
  qb::panel::Request req;
  req.method = pick(in, kMethods, std::size(kMethods));
  req.target = pick(in, kPaths, std::size(kPaths));
  if (in.ConsumeBool()) req.target += "?" + in.ConsumeRandomLengthString(20);
  // Without a "?" find gives npos and substr keeps the whole target. "/api/login?x" is cut to
  // "/api/login", so a query can't slip past the exclusion below.
  const std::string path = req.target.substr(0, req.target.find('?'));
  // Neither path is in kPaths, but a random target can still spell one.
  if (path == "/api/login" || path == "/api/test") return 0;
  const int headers = in.ConsumeIntegralInRange(0, 6);
  for (int i = 0; i < headers; ++i) {
    std::string name = pick(in, kHeaderNames, std::size(kHeaderNames));
    req.headers.emplace_back(std::move(name), pick(in, kHeaderValues, std::size(kHeaderValues)));
  }
  // Takes all that is left of the input, so it has to come after the other draws.
  req.body = in.ConsumeRemainingBytesAsString();

  const qb::panel::Answer a = world.handler(req);
  if (a.status < 100 || a.status > 599) std::abort();
  // The guard's rules, checked from the outside.
  const auto allowed = qb::AllowedHosts(kAddr);
  const std::optional<std::string> host = req.Header("Host");
  // A missing Host is refused just like an unlisted one.
  bool refused = !host || !allowed.contains(*host);
  // Anything but exactly "GET" needs the header, HEAD and random methods included. A missing
  // header compares unequal to "1" and so counts as refused.
  if (req.method != "GET" && req.Header("X-Quillbark") != std::optional<std::string>("1")) refused = true;
  if (refused && a.status != 403) std::abort();
  return 0;
}
