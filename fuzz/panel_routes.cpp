// The panel's route table behind its guard, with random methods, targets,
// headers and bodies. Sign-in and the test receipt are left out: they reach
// the print server and printers, whatever the input names. Whatever comes
// in, nothing crashes, nothing that the guard must refuse gets through, and
// nothing but a POST that it lets through saves the configuration. Every
// input starts from the same configuration (two network printers), kept in
// memory: an input costs what its request costs, not a synced file, and
// does not depend on the inputs before it.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "base/text.h"
#include "core/panel/ui.h"
#include "fuzz_input.h"
#include "memory_files.h"

namespace {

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

qb::Config startingConfig() {
  qb::Config c;
  c.InstallID = "0123456789abcdef0123456789abcdef";
  c.NetworkPrinters = {{"Bar", "10.0.0.8", 9100}, {"Keuken", "[fe80::1]", 9100}};
  c.NetworkPrintersListed = true;
  return c;
}

struct World {
  World() {
    const std::string name = qb::fuzz::NewFolder().string();
    store =
        std::make_shared<qb::ConfigStore>(name + "/config.json", [this](const std::string&, const std::string& text) {
          ++saves;
          changed = text != start;
          return qb::Result<void>{};
        });
    (void)store->ChangeWithoutNotice([](qb::Config& c) { c = startingConfig(); });
    start = qb::EncodeConfig(store->Get());
    // Nothing is printed here: the print log stays empty, in memory too.
    agent = std::make_shared<qb::Agent>(
        store, name + "/quillbark-agent.log",
        std::make_shared<qb::PrintLog>(name + "/print-log.csv", std::make_shared<qb::fuzz::MemoryFiles>()));
    ui = std::make_unique<qb::UI>(agent, store, kAddr);
    handler = ui->guard(ui->Handler());
  }

  // Back to the starting configuration, when the last input changed it.
  void reset() {
    if (changed) (void)store->ChangeWithoutNotice([](qb::Config& c) { c = startingConfig(); });
    changed = false;
    saves = 0;
  }

  std::string start;     // the starting configuration's text
  bool changed = false;  // whether the last save left another one
  int saves = 0;         // since the last reset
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
  world.reset();
  FuzzedDataProvider in(data, size);
  qb::panel::Request req;
  req.method = pick(in, kMethods, std::size(kMethods));
  req.target = pick(in, kPaths, std::size(kPaths));
  if (in.ConsumeBool()) req.target += "?" + in.ConsumeRandomLengthString(20);
  const std::string path = req.target.substr(0, req.target.find('?'));
  if (path == "/api/login" || path == "/api/test") return 0;
  const int headers = in.ConsumeIntegralInRange(0, 6);
  for (int i = 0; i < headers; ++i) {
    std::string name = pick(in, kHeaderNames, std::size(kHeaderNames));
    req.headers.emplace_back(std::move(name), pick(in, kHeaderValues, std::size(kHeaderValues)));
  }
  req.body = in.ConsumeRemainingBytesAsString();

  const qb::panel::Answer a = world.handler(req);
  if (a.status < 100 || a.status > 599) std::abort();
  // The guard's rules, checked from the outside.
  static const auto allowed = qb::AllowedHosts(kAddr);
  const std::optional<std::string> host = req.Header("Host");
  bool refused = !host || !allowed.contains(*host);
  if (req.method != "GET" && req.Header("X-Quillbark") != std::optional<std::string>("1")) refused = true;
  if (refused && a.status != 403) std::abort();
  // A GET, or anything refused, leaves the configuration as it was.
  if (world.saves > 0 && (refused || req.method != "POST")) std::abort();
  return 0;
}
