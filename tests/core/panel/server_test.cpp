// The loopback server over real connections: the guard in front of the
// routes, the body limit, the header time-out, requests that run on while
// others are answered, clients that go away and the graceful shutdown.
#include "core/panel/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <future>
#include <optional>
#include <thread>

#include "core/panel/ui.h"
#include "support/eventually.h"
#include "support/fake_print_server.h"
#include "support/log_capture.h"
#include "support/printer_listener.h"
#include "support/result_matchers.h"
#include "support/scratch.h"

namespace qb {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;
using panel::Answer;
using panel::Request;
using namespace std::chrono_literals;

struct Reply {
  int status = 0;  // 0: the connection ended without an answer
  std::string body;
  std::map<std::string, std::string> headers;
};

// One raw exchange: sends the bytes as they are and reads one answer.
Reply Exchange(int port, const std::string& raw) {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
  if (ec) return {};
  asio::write(socket, asio::buffer(raw), ec);
  boost::beast::flat_buffer buffer;
  bhttp::response<bhttp::string_body> res;
  bhttp::read(socket, buffer, res, ec);
  if (ec) return {};
  Reply r{static_cast<int>(res.result_int()), res.body(), {}};
  for (const auto& f : res) r.headers[std::string(f.name_string())] = std::string(f.value());
  return r;
}

std::string Get(const std::string& target, const std::string& host) {
  return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
}

// A server on a port of the system's choosing, run in a task of its own.
class Served {
 public:
  explicit Served(panel::Handler handler, panel::ServerOptions options = {}) {
    std::promise<int> port;
    options.on_listening = [&port](const std::string& listening) {
      port.set_value(std::stoi(listening.substr(listening.rfind(':') + 1)));
    };
    std::tie(ctx_, cancel_) = WithCancel(Context::Background());
    auto listening = port.get_future();
    task_ = std::async(std::launch::async, [this, handler = std::move(handler), options = std::move(options)] {
      return panel::ServeHTTP(ctx_, "127.0.0.1:0", handler, options);
    });
    if (listening.wait_for(10s) == std::future_status::ready) port_ = listening.get();
  }
  ~Served() { (void)Stop(); }  // a test that wants the outcome calls Stop itself
  [[nodiscard]] int Port() const { return port_; }
  Result<void> Stop() {
    cancel_();
    if (!stopped_) stopped_ = task_.get();
    return *stopped_;
  }

 private:
  Context ctx_ = Context::Background();
  CancelFunc cancel_;
  std::future<Result<void>> task_;
  std::optional<Result<void>> stopped_;
  int port_ = 0;
};

TEST(ServerTest, TheGuardedPanelOverHTTP) {
  test::LogCapture log;
  test::ScratchDir dir;
  auto store = NewConfigStore(dir.Text("config.json")).value();
  auto agent = std::make_shared<Agent>(store, "", std::make_shared<PrintLog>(dir.Text("print-log.csv")));
  auto port = test::ClosedPort();
  ASSERT_TRUE(port);
  const std::string addr = "127.0.0.1:" + std::to_string(*port);
  auto ui = std::make_shared<UI>(agent, store, addr);
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto serving = std::async(std::launch::async, [ui, ctx] { return ui->Serve(ctx); });
  ASSERT_TRUE(log.WaitFor("Quillbark-venster: http://" + addr));

  const Reply status = Exchange(*port, Get("/api/status", addr));
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.headers.at("Cache-Control"), "no-store");
  EXPECT_EQ(status.headers.at("Content-Type"), "application/json");
  EXPECT_THAT(status.body, ::testing::HasSubstr("\"logged_in\":false"));

  const Reply page = Exchange(*port, Get("/", "localhost:" + std::to_string(*port)));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers.at("X-Frame-Options"), "DENY");
  EXPECT_THAT(page.body, ::testing::StartsWith("<!DOCTYPE html>"));

  // Another name for the same address (a rebound DNS name) is refused.
  const Reply rebound = Exchange(*port, Get("/api/status", "quillbark.example:" + std::to_string(*port)));
  EXPECT_EQ(rebound.status, 403);
  EXPECT_EQ(rebound.body, "forbidden\n");

  const std::string add = R"({"host":"10.0.0.9"})";
  const Reply foreign = Exchange(*port, "POST /api/network-printers HTTP/1.1\r\nHost: " + addr +
                                            "\r\nX-Quillbark: 1\r\nOrigin: http://127.0.0.1:8080\r\nContent-Length: " +
                                            std::to_string(add.size()) + "\r\n\r\n" + add);
  EXPECT_EQ(foreign.status, 403);
  const Reply added =
      Exchange(*port, "POST /api/network-printers HTTP/1.1\r\nHost: " + addr + "\r\nX-Quillbark: 1\r\nOrigin: http://" +
                          addr + "\r\nContent-Length: " + std::to_string(add.size()) + "\r\n\r\n" + add);
  EXPECT_EQ(added.body, "{\"ok\":true}\n");
  ASSERT_EQ(store->Get().NetworkPrinters.size(), 1U);

  // The same port is taken now.
  auto second = std::make_shared<UI>(agent, store, addr)->Serve(ctx);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Message(),
            "listen tcp " + addr + ": poort " + std::to_string(*port) + " is al in gebruik door een ander programma (" +
                boost::system::error_code(boost::asio::error::address_in_use).message() + ")");

  cancel();
  EXPECT_TRUE(serving.get());
}

TEST(ServerTest, BodiesOverTheLimitAreRefusedUnread) {
  std::atomic<int> reached = 0;
  Served server([&reached](const Request& req) {
    ++reached;
    return panel::writeText(200, std::to_string(req.body.size()));
  });
  ASSERT_NE(server.Port(), 0);
  const std::string head = "POST /x HTTP/1.1\r\nHost: h\r\n";

  // The length alone decides; not a byte of the body is sent.
  EXPECT_EQ(Exchange(server.Port(), head + "Content-Length: 1048577\r\n\r\n").status, 413);
  // A client that sends its whole body before it reads still gets the
  // answer rather than a reset connection.
  const std::string big(4 * 1048576, 'z');
  EXPECT_EQ(Exchange(server.Port(), head + "Content-Length: 4194304\r\n\r\n" + big).status, 413);
  // A chunked body is cut off at the first chunk beyond the limit.
  const std::string chunk(600 * 1024, 'x');
  std::string chunked = head + "Transfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 2; ++i) chunked += Sprintf("%x\r\n", chunk.size()) + chunk + "\r\n";
  chunked += "0\r\n\r\n";
  EXPECT_EQ(Exchange(server.Port(), chunked).status, 413);
  EXPECT_EQ(reached.load(), 0);

  // Exactly the limit is read whole.
  const std::string full(1048576, 'y');
  const Reply ok = Exchange(server.Port(), head + "Content-Length: 1048576\r\n\r\n" + full);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "1048576\n");
}

TEST(ServerTest, SlowHeadersAndBodiesAreCutOff) {
  panel::ServerOptions options;
  options.header_timeout = 300ms;
  options.body_timeout = 300ms;
  std::atomic<int> reached = 0;
  Served server(
      [&reached](const Request&) {
        ++reached;
        return panel::writeText(200, "ok");
      },
      options);
  ASSERT_NE(server.Port(), 0);
  // Headers never finished, or a body that never comes whole: the server
  // closes the connection, and no handler runs.
  EXPECT_EQ(Exchange(server.Port(), "GET / HTTP/1.1\r\nHost: h\r\n").status, 0);
  EXPECT_EQ(Exchange(server.Port(), "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc").status, 0);
  EXPECT_EQ(reached.load(), 0);
  EXPECT_EQ(Exchange(server.Port(), Get("/", "h")).status, 200);
}

TEST(ServerTest, ASlowRequestHoldsUpNoOther) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  Served server([released](const Request& req) {
    if (req.target == "/slow") released.wait();
    return panel::writeText(200, req.target);
  });
  ASSERT_NE(server.Port(), 0);
  auto slow = std::async(std::launch::async, [&server] { return Exchange(server.Port(), Get("/slow", "h")); });
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Exchange(server.Port(), Get("/fast", "h")).body, "/fast\n");
  EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(slow.get().body, "/slow\n");
}

TEST(ServerTest, RequestsBeyondTheHandlersWaitAndBeyondTheQueueGet503) {
  panel::ServerOptions options;
  options.handler_threads = 2;
  options.handler_queue = 1;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> running = 0;
  Served server(
      [&](const Request& req) {
        ++running;
        if (req.target == "/slow") released.wait();
        return panel::writeText(200, req.target);
      },
      options);
  ASSERT_NE(server.Port(), 0);
  std::vector<std::future<Reply>> slow;
  for (int i = 0; i < 2; ++i) {
    slow.push_back(std::async(std::launch::async, [&server] { return Exchange(server.Port(), Get("/slow", "h")); }));
  }
  (void)test::Eventually([&] { return running >= 2; }, 5s);
  ASSERT_EQ(running.load(), 2);
  // Both handlers are busy: of four more requests one waits its turn and
  // three are turned away at once.
  std::vector<std::future<Reply>> more;
  for (int i = 0; i < 4; ++i) {
    more.push_back(std::async(std::launch::async, [&server] { return Exchange(server.Port(), Get("/fast", "h")); }));
  }
  std::vector<Reply> busy;
  (void)test::Eventually(
      [&] {
        for (auto& m : more) {
          if (m.valid() && m.wait_for(0s) == std::future_status::ready) busy.push_back(m.get());
        }
        return busy.size() >= 3;
      },
      10s);
  ASSERT_EQ(busy.size(), 3U);
  std::optional<std::future<Reply>> waiting;
  for (auto& m : more) {
    if (m.valid()) waiting = std::move(m);
  }
  EXPECT_EQ(waiting->wait_for(100ms), std::future_status::timeout);
  for (const Reply& b : busy) {
    EXPECT_EQ(b.status, 503);
    EXPECT_EQ(b.body, "{\"error\":\"Quillbark is bezig; probeer het zo opnieuw\"}\n");
  }
  EXPECT_EQ(running.load(), 2);
  release.set_value();
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->get().body, "/fast\n");
  for (auto& s : slow) EXPECT_EQ(s.get().status, 200);
}

TEST(ServerTest, AClientThatGoesAwayCancelsItsRequest) {
  std::promise<bool> ended;
  Served server([&ended](const Request& req) {
    // Waits for its context as a sign-in waits for the print server.
    ended.set_value(req.ctx.Wait(30s));
    return panel::writeText(200, "te laat");
  });
  ASSERT_NE(server.Port(), 0);
  {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.Port())});
    asio::write(socket, asio::buffer(Get("/login", "h")));
    std::this_thread::sleep_for(200ms);
  }  // closed
  auto result = ended.get_future();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(result.get());
}

TEST(ServerTest, ShutdownLetsRequestsFinishWithinTheGrace) {
  panel::ServerOptions options;
  options.shutdown_grace = 2s;
  std::atomic<int> started = 0;
  std::atomic<bool> stuck_cancelled = false;
  Served server(
      [&](const Request& req) {
        ++started;
        if (req.target == "/short") {
          std::this_thread::sleep_for(200ms);
        } else {
          stuck_cancelled = req.ctx.Wait(30s);
        }
        return panel::writeText(200, req.target);
      },
      options);
  ASSERT_NE(server.Port(), 0);
  auto short_one = std::async(std::launch::async, [&server] { return Exchange(server.Port(), Get("/short", "h")); });
  auto stuck = std::async(std::launch::async, [&server] { return Exchange(server.Port(), Get("/stuck", "h")); });
  ASSERT_TRUE(test::Eventually([&] { return started >= 2; }));
  EXPECT_TRUE(server.Stop());
  // The short request was answered; the stuck one had its context ended
  // after the grace and was answered or dropped, but the server is gone.
  EXPECT_EQ(short_one.get().body, "/short\n");
  EXPECT_TRUE(stuck_cancelled.load());
  stuck.get();
  EXPECT_EQ(Exchange(server.Port(), Get("/short", "h")).status, 0);
}

// Started and stopped over and over, the server ends each time within its
// grace: stopped at once, with a connection that sent half a request, and
// with a handler that runs until its context ends.
TEST(ServerTest, StartAndStopOverAndOverNeverHangs) {
  panel::ServerOptions options;
  options.shutdown_grace = 5ms;
  std::atomic<int> handling = 0;
  const panel::Handler handler = [&handling](const Request& req) {
    ++handling;
    (void)req.ctx.Wait(30s);
    --handling;
    return panel::writeText(200, "gestopt");
  };
  for (int i = 0; i < 1000; ++i) {
    SCOPED_TRACE(i);
    std::promise<int> listening;
    options.on_listening = [&listening](const std::string& addr) {
      listening.set_value(std::stoi(addr.substr(addr.rfind(':') + 1)));
    };
    auto [ctx, cancel] = WithCancel(Context::Background());
    auto served = std::async(std::launch::async,
                             [&, ctx = ctx] { return panel::ServeHTTP(ctx, "127.0.0.1:0", handler, options); });
    // A failed assertion below still ends the server before the wait for it.
    struct CancelAtEnd {
      CancelFunc cancel;
      ~CancelAtEnd() { cancel(); }
    } cancel_at_end{cancel};
    auto port = listening.get_future();
    ASSERT_EQ(port.wait_for(10s), std::future_status::ready);
    asio::io_context io;
    tcp::socket socket(io);
    if (i % 3 != 0) {
      socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port.get())});
      if (i % 3 == 1) {
        asio::write(socket, asio::buffer(std::string("GET /half HTTP/1.1\r\nHo")));
      } else {
        asio::write(socket, asio::buffer(Get("/wacht", "h")));
        ASSERT_TRUE(test::Eventually([&handling] { return handling.load() == 1; }));
      }
    }
    cancel();
    ASSERT_EQ(served.wait_for(10s), std::future_status::ready) << "the server did not stop within 10 s";
    EXPECT_THAT(served.get(), test::IsOk());
    EXPECT_EQ(handling.load(), 0);
  }
}

}  // namespace
}  // namespace qb
