// The desktop window's private origin in front of the desktop route table,
// with random methods, targets, headers and bodies. Nothing crashes, and a
// request that does not carry this launch's secret reaches no route.

#include <cstdlib>
#include <memory>
#include <string>

#include "desktop/desktop.h"
#include "desktop/fake_platform.h"
#include "desktop/private_origin.h"
#include "fuzz_input.h"

namespace {

using namespace qb;

// Each input becomes one request, sent to the private origin that wraps the desktop routes. A
// counter between the two tells whether the request got through, and the fake platform's events
// tell whether it had any effect. The World behind them is built once and kept for all inputs, so
// the checks compare with its state just before the request.
const char* const kSecret = "6c61756e6368";
const char* const kMethods[] = {"GET", "POST", "HEAD", "PUT"};
const char* const kPaths[] = {"/",
                              "/?launch=6c61756e6368",
                              "/desktop/info",
                              "/desktop/copy",
                              "/desktop/open",
                              "/desktop/open-file",
                              "/desktop/autostart",
                              "/api/status"};
const char* const kHeaderNames[] = {"Host", "Cookie", "X-Quillbark", "Origin", "cookie"};
// The secret and the port are written out again here and in kPaths; they have to match kSecret and
// the 4711 given to Handler, or the listed values would no longer get a request through.
const char* const kHeaderValues[] = {"127.0.0.1:4711", "quillbark_session=6c61756e6368", "1", "http://127.0.0.1:4711",
                                     "a=b; quillbark_session=6c61756e6368"};

class Backend final : public desktop::Backend {
 public:
  [[nodiscard]] panel::Handler Handler() const override {
    return [](const panel::Request&) { return panel::writeText(200, "panel"); };
  }
  [[nodiscard]] bool LoggedIn() const override { return false; }
  [[nodiscard]] std::string Mode() const override { return "embedded"; }
  [[nodiscard]] std::string PanelAddress() const override { return "off"; }
  // Status fails, so a route that asks for it has to cope with an agent that is not there.
  [[nodiscard]] Result<qb::Status> Status() const override { return Fail(errors::New("geen agent")); }
  [[nodiscard]] Result<std::vector<PrinterStateEntry>> PrinterStates() const override {
    return std::vector<PrinterStateEntry>{};
  }
};

struct World {
  test::FakePlatform platform;
  test::FakeAutostart autostart;
  desktop::Desktop desktop{std::make_shared<Backend>(), platform, autostart};
  int reached = 0;
  // The lambda keeps this and counts in reached, so a World must stay where it was built. The
  // handler comes last because its initializer uses desktop, which in turn takes platform and
  // autostart.
  panel::Handler handler = desktop::PrivateOrigin(
                               [this, routes = desktop.handler()](const panel::Request& req) {
                                 ++reached;
                                 return routes(req);
                               },
                               kSecret)
                               .Handler(4711);
};

std::string pick(FuzzedDataProvider& in, const char* const* list, std::size_t n) {
  return qb::fuzz::Pick(in, list, n, 48);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  world.platform.ClearEvents();
  FuzzedDataProvider in(data, size);
  panel::Request req;
  req.method = pick(in, kMethods, std::size(kMethods));
  req.target = pick(in, kPaths, std::size(kPaths));
  const int headers = in.ConsumeIntegralInRange(0, 5);
  bool carriesSecret = false;
  for (int i = 0; i < headers; ++i) {
    // Name and value are drawn in statements of their own: as arguments of one call their order
    // would be unspecified, and the same input could give different requests.
    std::string name = pick(in, kHeaderNames, std::size(kHeaderNames));
    std::string value = pick(in, kHeaderValues, std::size(kHeaderValues));
    // Must come before value is moved away. Only headers count: the launch path in kPaths holds
    // the secret too, but a request with it there alone must not reach a route.
    carriesSecret = carriesSecret || value.find(kSecret) != std::string::npos;
    req.headers.emplace_back(std::move(name), std::move(value));
  }
  // Takes all that is left of the input, so it has to be the last draw.
  req.body = in.ConsumeRemainingBytesAsString();

  const int before = world.reached;
  const panel::Answer a = world.handler(req);
  if (a.status < 100 || a.status > 599) std::abort();
  // Checked in one direction only: a header with the secret in the wrong place may be refused or
  // not.
  if (!carriesSecret && world.reached != before) std::abort();
  if (world.reached == before && !world.platform.Events().empty()) std::abort();
  return 0;
}
