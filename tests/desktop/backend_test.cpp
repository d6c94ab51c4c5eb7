// The backend choice and the service backend's proxy, against real
// loopback servers.
#include "desktop/backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>

#include "base/text.h"
#include "core/panel/client.h"
#include "core/panel/ui.h"
#include "support/eventually.h"
#include "support/fake_print_server.h"
#include "support/log_capture.h"
#include "support/printer_listener.h"
#include "support/result_matchers.h"
#include "support/scratch.h"

namespace qb::desktop {
namespace {

using test::IsOk;
using test::MessageHas;
using namespace std::chrono_literals;

// An agent service: a panel served at a free loopback port.
class Service {
 public:
  explicit Service(const test::ScratchDir& dir) {
    store_ = NewConfigStore(dir.Text("service.json")).value();
    auto agent = std::make_shared<Agent>(store_, "", std::make_shared<PrintLog>(dir.Text("service-log.csv")));
    addr_ = "127.0.0.1:" + std::to_string(qb::test::ClosedPort().value());
    ui_ = std::make_shared<UI>(agent, store_, addr_);
    std::tie(ctx_, cancel_) = WithCancel(Context::Background());
    serving_ = std::async(std::launch::async, [ui = ui_, c = ctx_] { return ui->Serve(c); });
    panel::Request probe;
    probe.method = "GET";
    probe.target = "/api/status";
    (void)test::Eventually([&] { return panel::Call(Context::Background(), addr_, probe, 1s).has_value(); }, 10s);
  }
  ~Service() {
    cancel_();
    (void)serving_.get();
  }
  [[nodiscard]] const std::string& Addr() const { return addr_; }
  [[nodiscard]] ConfigStore& Store() const { return *store_; }

 private:
  std::shared_ptr<ConfigStore> store_;
  std::string addr_;
  std::shared_ptr<UI> ui_;
  Context ctx_ = Context::Background();
  CancelFunc cancel_;
  std::future<Result<void>> serving_;
};

class BackendTest : public ::testing::Test {
 protected:
  // With a data folder of its own when one is named: an embedded runtime
  // holds its folder until the process ends.
  Result<std::shared_ptr<Backend>> Choose(const std::string& ui_addr, const std::string& folder = "") {
    // Without a folder the file is config.json in the scratch folder; "tweede" gives
    // tweede/config.json.
    const std::string path = dir_.Text(folder.empty() ? "config.json" : folder + "/config.json");
    std::filesystem::create_directories(os::Path(path).parent_path());
    // The address goes into the JSON unescaped, so "off" gives {"ui_addr":"off"}. The stream is
    // closed before NewBackend reads the file.
    std::ofstream(os::Path(path)) << R"({"ui_addr":")" << ui_addr << R"("})";
    return NewBackend(ctx_, path);
  }
  void TearDown() override {
    // Runs before the members are destroyed, so the context is cancelled and the log file detached
    // while the scratch folder still exists.
    cancel_();
    DetachLogFileForTest();
  }

  test::LogCapture log_;
  test::ScratchDir dir_;
  test::ScopedEnv program_data_{"ProgramData", dir_.Text()};
  Context ctx_ = Context::Background();
  CancelFunc cancel_;

 public:
  BackendTest() { std::tie(ctx_, cancel_) = WithCancel(Context::Background()); }
};

TEST_F(BackendTest, AServiceAtThePanelAddressIsUsed) {
  Service service(dir_);
  auto backend = Choose(service.Addr());
  ASSERT_THAT(backend, IsOk());
  EXPECT_EQ((*backend)->Mode(), "service");
  EXPECT_EQ(test::LogCapture::Count("Quillbark-service gevonden op " + service.Addr() + ", venster gebruikt die"), 1);
  // No runtime of its own. (Counted by its start: an embedded runtime of an
  // earlier test may still be logging its stop.)
  EXPECT_EQ(test::LogCapture::Count("gestart (config"), 0);
  EXPECT_FALSE((*backend)->LoggedIn());
  ASSERT_TRUE(service.Store().Update([](Config& c) {
    c.ServerURL = "http://127.0.0.1:9";
    c.Token = "t";
  }));
  EXPECT_TRUE((*backend)->LoggedIn());
}

TEST_F(BackendTest, WithoutAServiceTheRuntimeRunsHere) {
  auto closed = qb::test::ClosedPort();
  ASSERT_TRUE(closed);
  const std::string addr = "127.0.0.1:" + std::to_string(*closed);
  auto backend = Choose(addr);
  ASSERT_THAT(backend, IsOk());
  EXPECT_EQ((*backend)->Mode(), "embedded");
  EXPECT_TRUE(test::LogCapture::WaitFor("Quillbark-venster: http://" + addr));
  EXPECT_TRUE((*backend)->Status());

  // A service that takes the connection and never answers: the probe gives
  // up after its bound.
  auto silent = qb::test::PrinterListener::Start(qb::test::PrinterListener::Mode::kNeverRead);
  ASSERT_TRUE(silent);
  const std::string taken = "127.0.0.1:" + std::to_string((*silent)->Port());
  auto slow = Choose(taken, "tweede");
  ASSERT_TRUE(slow);
  EXPECT_EQ((*slow)->Mode(), "embedded");
  // Its own panel server cannot listen there.
  EXPECT_TRUE(test::LogCapture::WaitFor("venster niet gestart op " + taken + ": "));
  EXPECT_GE((*silent)->Accepted(), 1U);  // the probe reached it
}

TEST_F(BackendTest, OffProbesNothing) {
  auto backend = Choose("off");
  ASSERT_TRUE(backend);
  EXPECT_EQ((*backend)->Mode(), "embedded");
  panel::Request req;
  req.method = "GET";
  req.target = "/api/status";
  EXPECT_EQ((*backend)->Handler()(req).status, 200);
  EXPECT_EQ(test::LogCapture::Count("Quillbark-venster: http"), 0);

  std::ofstream(os::Path(dir_.Text("config.json"))) << "{kapot";
  auto bad = NewBackend(ctx_, dir_.Text("config.json"));
  EXPECT_THAT(bad, MessageHas("is ongeldig"));
}

TEST_F(BackendTest, TheProxyRewritesForTheGuard) {
  qb::test::FakePrintServer seen;
  // The Connection header in this reply concerns only the link between proxy and service, so it
  // must be gone from the answer checked below.
  seen.Handle("/api/network-printers", qb::test::Reply(200, "{\"ok\":true}\n", {{"Connection", "keep-alive"}}));
  const std::string addr = "127.0.0.1:" + std::to_string(seen.Port());
  panel::Request req;
  req.method = "POST";
  req.target = "/api/network-printers";
  req.body = R"({"host":"10.0.0.5"})";
  // A mix of headers to replace, drop and keep. Connection names X-Weg, which makes X-Weg a header
  // for this one link too, so the proxy has to drop both.
  req.headers = {{"Host", "quillbark://app"},          {"Origin", "quillbark://app"},  {"X-Quillbark", "0"},
                 {"Content-Type", "application/json"}, {"Connection", "close, X-Weg"}, {"X-Weg", "1"},
                 {"X-Forwarded-For", "10.9.9.9"},      {"Accept-Language", "nl"}};
  const panel::Answer a = newServiceBackend(addr)->Handler()(req);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "{\"ok\":true}\n");
  EXPECT_FALSE(a.Header("Connection"));
  // at(0) throws when no request arrived, which fails the test here and not on an empty record.
  const auto got = seen.Requests().at(0);
  EXPECT_EQ(got.Header("Host"), addr);
  EXPECT_EQ(got.Header("X-Quillbark"), "1");
  EXPECT_FALSE(got.Header("Origin"));
  EXPECT_FALSE(got.Header("X-Weg"));
  EXPECT_FALSE(got.Header("X-Forwarded-For"));
  EXPECT_EQ(got.Header("Accept-Language"), "nl");
  EXPECT_EQ(got.Header("Content-Type"), "application/json");
  EXPECT_EQ(got.body, req.body);
}

// What the window may load and run is the window's own say: the panel
// page's policy, whatever policy an answer through the proxy carries.
TEST_F(BackendTest, TheWindowKeepsItsOwnPolicy) {
  Service service(dir_);
  panel::Request page;
  page.method = "GET";
  page.target = "/";
  const auto direct = panel::Call(Context::Background(), service.Addr(), page, 5s);
  ASSERT_THAT(direct, IsOk());
  const auto policy = direct->Header("Content-Security-Policy");
  ASSERT_TRUE(policy);

  qb::test::FakePrintServer loose;
  loose.Handle("/", qb::test::Reply(200, "<p>los</p>",
                                    {{"Content-Security-Policy", "default-src *; script-src * 'unsafe-eval'"},
                                     {"Content-Security-Policy-Report-Only", "default-src 'none'"}}));
  const panel::Answer a = newServiceBackend("127.0.0.1:" + std::to_string(loose.Port()))->Handler()(page);
  EXPECT_EQ(a.status, 200);
  const auto policies = std::count_if(a.headers.begin(), a.headers.end(), [](const auto& h) {
    return AsciiLower(h.first).starts_with("content-security-policy");
  });
  EXPECT_EQ(policies, 1);
  EXPECT_EQ(a.Header("Content-Security-Policy"), policy);

  auto closed = qb::test::ClosedPort();
  ASSERT_TRUE(closed);
  EXPECT_EQ(
      newServiceBackend("127.0.0.1:" + std::to_string(*closed))->Handler()(page).Header("Content-Security-Policy"),
      policy);
}

TEST_F(BackendTest, AGuardedPostThroughTheProxyAndStraightFromElsewhere) {
  Service service(dir_);
  panel::Request req;
  req.method = "POST";
  req.target = "/api/network-printers";
  req.body = R"({"host":"10.0.0.5"})";
  // The same foreign Origin is sent both ways. The proxy drops it and the post succeeds; sent
  // straight to the service it is refused.
  req.headers = {{"Origin", "http://evil.example"}};
  EXPECT_EQ(newServiceBackend(service.Addr())->Handler()(req).status, 200);
  // Shows that the post took effect in the service, beyond the 200 status.
  EXPECT_EQ(service.Store().Get().NetworkPrinters.size(), 1U);

  // With the right Host and X-Quillbark added, Origin is the only header left that can cause the
  // 403.
  req.headers.emplace_back("Host", service.Addr());
  req.headers.emplace_back("X-Quillbark", "1");
  EXPECT_EQ(panel::Exchange(Context::Background(), service.Addr(), req, 5s)->status, 403);
}

TEST_F(BackendTest, AHeadRequestThroughTheProxy) {
  Service service(dir_);
  panel::Request req;
  req.method = "HEAD";
  req.target = "/";
  req.headers = {{"X-Quillbark", "1"}};
  // An answer to HEAD has no body, whatever length its headers give, so the proxy must not wait
  // for one.
  const panel::Answer a = newServiceBackend(service.Addr())->Handler()(req);
  EXPECT_EQ(a.status, 405);  // the panel's answer, not the proxy's 502
}

TEST_F(BackendTest, AServiceThatIsGone) {
  auto closed = qb::test::ClosedPort();
  ASSERT_TRUE(closed);
  // Making the backend succeeds with nobody listening; the failure shows up in each later call.
  auto gone = newServiceBackend("127.0.0.1:" + std::to_string(*closed));
  panel::Request req;
  req.method = "GET";
  req.target = "/api/status";
  const panel::Answer a = gone->Handler()(req);
  // The failed connection becomes an ordinary answer with status 502 and an empty body, so the
  // window's caller has no separate error to handle.
  EXPECT_EQ(a.status, 502);
  EXPECT_EQ(a.body, "");
  EXPECT_FALSE(gone->Status());
  // A service that cannot be reached counts as not logged in.
  EXPECT_FALSE(gone->LoggedIn());
}

}  // namespace
}  // namespace qb::desktop
