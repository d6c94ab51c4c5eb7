#include "support/fake_print_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <list>

namespace qb::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;

namespace {

// Folds ASCII letters only and independently of the locale, so "Content-Type" matches
// "content-type".
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (sameName(key, name)) return value;
  }
  return std::nullopt;
}

struct FakePrintServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  // Timers of held requests; touched on the I/O thread only.
  std::list<std::shared_ptr<asio::steady_timer>> held;

  asio::awaitable<void> accept(FakePrintServer* server) {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      ++server->connections_;
      asio::co_spawn(io, session(server, std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> session(FakePrintServer* server, tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
      boost::system::error_code ec;
      // A parser takes one message, so each request gets a new one; buffer outlives the loop turn
      // because it may already contain the start of the next request.
      bhttp::request_parser<bhttp::string_body> parser;
      parser.body_limit(256 * 1024 * 1024);
      co_await bhttp::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      auto& req = parser.get();
      RecordedRequest rec;
      rec.method = std::string(req.method_string());
      rec.target = std::string(req.target());
      for (const auto& field : req)
        rec.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      rec.body = req.body();
      // Recording comes before the reply is picked, so WaitForRequests() also sees requests whose
      // answer is delayed or held.
      server->record(rec);
      Reply reply = server->pick(rec);

      if (reply.delay.count() > 0) {
        asio::steady_timer timer(io, reply.delay);
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      if (reply.hold) {
        // This timer never expires by itself: the wait ends when Release() cancels it. The
        // resulting error in ec is expected, and the write below overwrites it.
        auto timer = std::make_shared<asio::steady_timer>(io, asio::steady_timer::time_point::max());
        held.push_back(timer);
        // A list iterator stays valid while other sessions add and erase their own timers.
        auto it = std::prev(held.end());
        co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
        held.erase(it);
      }

      bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(reply.status), req.version()};
      for (const auto& [name, value] : reply.headers) res.insert(name, value);
      res.body() = reply.body;
      // Derives Content-Length from the body, so the body must be set first.
      res.prepare_payload();
      res.keep_alive(req.keep_alive());
      co_await bhttp::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
      if (ec || !res.keep_alive()) {
        stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        co_return;
      }
    }
  }
};

FakePrintServer::FakePrintServer() : impl_(std::make_unique<Impl>()) {
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  // Spawned before the thread starts, so that run() finds work and doesn't return at once.
  asio::co_spawn(impl_->io, impl_->accept(this), asio::detached);
  thread_ = std::thread([this] { impl_->io.run(); });
}

FakePrintServer::~FakePrintServer() {
  // Stopping abandons sessions that still wait; the join then makes sure that none of them touches
  // the members while these are destroyed.
  impl_->io.stop();
  thread_.join();
}

std::string FakePrintServer::URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakePrintServer::Handle(const std::string& target, Reply reply) {
  std::lock_guard lock(mu_);
  handlers_[target] = std::move(reply);
}

void FakePrintServer::Enqueue(const std::string& target, Reply reply) {
  std::lock_guard lock(mu_);
  queued_[target].push_back(std::move(reply));
}

void FakePrintServer::Release() {
  // Returns before the answers are sent. Cancelling merely queues the completions, so no session
  // erases its timer during this loop. A request still in its delay isn't in the list yet and will
  // be held afterwards.
  asio::post(impl_->io, [impl = impl_.get()] {
    for (auto& timer : impl->held) timer->cancel();
  });
}

std::vector<RecordedRequest> FakePrintServer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

bool FakePrintServer::WaitForRequests(std::size_t n) const {
  std::unique_lock lock(mu_);
  return arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return requests_.size() >= n; });
}

void FakePrintServer::Respond(Responder responder) {
  std::lock_guard lock(responder_mu_);
  responder_ = std::move(responder);
}

// Looks for a reply in a fixed order: responder, queued replies, standing handler, then 404. The
// responder runs without mu_, so it may call Requests() or Enqueue(), but it must not call
// Respond(), whose lock is held here.
Reply FakePrintServer::pick(const RecordedRequest& req) {
  {
    std::lock_guard lock(responder_mu_);
    if (responder_) {
      if (std::optional<Reply> reply = responder_(req)) return *std::move(reply);
    }
  }
  const std::string& target = req.target;
  std::lock_guard lock(mu_);
  auto q = queued_.find(target);
  // A used-up queue stays in the map as an empty vector, hence the second test.
  if (q != queued_.end() && !q->second.empty()) {
    Reply reply = std::move(q->second.front());
    q->second.erase(q->second.begin());
    return reply;
  }
  auto h = handlers_.find(target);
  if (h != handlers_.end()) return h->second;
  return Reply(404, R"({"message":"niet gevonden"})", {{"Content-Type", "application/json"}});
}

void FakePrintServer::record(RecordedRequest req) {
  {
    std::lock_guard lock(mu_);
    requests_.push_back(std::move(req));
  }
  arrived_.notify_all();
}

}  // namespace qb::test
