#include "support/fault_proxy.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <future>
#include <list>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace qb::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// 67,108,865 bytes, one more than 64 MiB.
constexpr std::size_t kHugeBody = 64 * 1024 * 1024 + 1;

auto redirect(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

// Ends the connection with a reset rather than the usual goodbye.
void reset(tcp::socket& socket) {
  error_code ignored;
  // Lingering for zero seconds makes close() drop unsent data and send a reset.
  socket.set_option(asio::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
}

}  // namespace

struct FaultProxy::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  unsigned short port = 0;
  unsigned short upstream_port = 0;
  // The client connections still open; touched on the I/O thread only.
  std::list<std::weak_ptr<tcp::socket>> clients;

  mutable std::mutex mu;
  std::function<Fault(const std::string&)> pick;
  // Indexed by the value of Fault, so kFaultKinds must grow with the enum.
  std::array<std::size_t, kFaultKinds> played{};

  // Listens on port (0: one the system picks); false when that fails.
  bool listen() {
    error_code ec;
    // On the first call port is 0 and the system chooses; the chosen number is kept below, so a
    // later call binds the same port again.
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      // Leaves the acceptor closed, so that listen() can be tried again.
      acceptor.close(ec);
      return false;
    }
    port = acceptor.local_endpoint().port();
    return true;
  }

  // Counts the fault when it is chosen, before anything is sent. The picker runs with mu held, so
  // it must not call SetFaults() or Played().
  Fault choose(const std::string& target) {
    std::lock_guard lock(mu);
    const Fault f = pick ? pick(target) : Fault::kNone;
    ++played[static_cast<std::size_t>(f)];
    return f;
  }

  asio::awaitable<void> accept() {
    for (;;) {
      error_code ec;
      auto socket = std::make_shared<tcp::socket>(io);
      co_await acceptor.async_accept(*socket, redirect(ec));
      if (ec) co_return;
      // The session owns the socket and the list merely observes it, so entries of ended sessions
      // are dropped here.
      clients.remove_if([](const auto& w) { return w.expired(); });
      clients.push_back(socket);
      asio::co_spawn(io, session(socket), asio::detached);
    }
  }

  // What the server answers to req, as the bytes on the wire; nullopt when
  // the server could not be asked.
  asio::awaitable<std::optional<std::string>> forward(beast::tcp_stream& upstream,
                                                      bhttp::request<bhttp::string_body>& req) {
    error_code ec;
    // Connects on the session's first forwarded request and reuses the connection for later ones.
    if (!upstream.socket().is_open()) {
      co_await upstream.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), upstream_port), redirect(ec));
      if (ec) co_return std::nullopt;
    }
    // Asks the server to keep the connection open, whatever the client wanted, because the next
    // request goes over it too.
    req.keep_alive(true);
    co_await bhttp::async_write(upstream, req, redirect(ec));
    if (ec) co_return std::nullopt;
    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(256 * 1024 * 1024);
    co_await bhttp::async_read(upstream, buffer, parser, redirect(ec));
    if (ec) co_return std::nullopt;
    std::ostringstream wire;
    // Turns the parsed answer back into one string, which lets session() cut it at any byte.
    wire << parser.get();
    co_return wire.str();
  }

  // Doesn't copy bytes: the caller's text must live until the co_await is over. A temporary in the
  // same expression does.
  asio::awaitable<void> writeAll(tcp::socket& socket, std::string_view bytes, error_code& ec) {
    co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()), redirect(ec));
  }

  asio::awaitable<void> session(std::shared_ptr<tcp::socket> socket) {
    beast::tcp_stream upstream(io);
    beast::flat_buffer buffer;
    for (;;) {
      error_code ec;
      bhttp::request_parser<bhttp::string_body> parser;
      parser.body_limit(256 * 1024 * 1024);
      co_await bhttp::async_read(*socket, buffer, parser, redirect(ec));
      if (ec) break;
      bhttp::request<bhttp::string_body> req = parser.release();
      const Fault fault = choose(std::string(req.target()));
      switch (fault) {
        case Fault::kHTML: {
          const std::string page = "<!DOCTYPE html><html><body><h1>Gateway</h1></body></html>";
          co_await writeAll(*socket,
                            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                std::to_string(page.size()) + "\r\n\r\n" + page,
                            ec);
          // Leaves just the switch; if the write succeeded, the connection goes on to its next
          // request.
          break;
        }
        case Fault::kHugeBody: {
          co_await writeAll(*socket,
                            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(kHugeBody) + "\r\n\r\n",
                            ec);
          const std::string block(1024 * 1024, ' ');
          for (std::size_t sent = 0; sent < kHugeBody && !ec;) {
            // The last block is shorter: 64 blocks of 1 MiB, then a single byte.
            const std::size_t n = std::min(block.size(), kHugeBody - sent);
            co_await writeAll(*socket, std::string_view(block).substr(0, n), ec);
            sent += n;
          }
          break;
        }
        case Fault::kEndlessHeaders: {
          co_await writeAll(*socket, "HTTP/1.1 200 OK\r\n", ec);
          const std::string line = "X-Filler: " + std::string(1000, 'a') + "\r\n";
          std::string block;
          // Each line has 1,012 bytes, so a block has 64,768. The blank line that would end the
          // head is never sent, and the loop runs until a write fails.
          for (int i = 0; i < 64; ++i) block += line;
          while (!ec) co_await writeAll(*socket, block, ec);
          break;
        }
        default: {
          std::optional<std::string> answer = co_await forward(upstream, req);
          if (!answer) {
            // Without an answer from the server, the client gets a reset instead of an invented
            // status.
            reset(*socket);
            co_return;
          }
          const std::string_view bytes = *answer;
          if (fault == Fault::kNone) {
            co_await writeAll(*socket, bytes, ec);
          } else if (fault == Fault::kReset) {
            // Of 201 bytes, 100 are written. The reset may discard some of these before they reach
            // the client.
            co_await writeAll(*socket, bytes.substr(0, bytes.size() / 2), ec);
            reset(*socket);
            co_return;
          } else if (fault == Fault::kCutShort) {
            // Half the body; an answer without one is cut inside its head.
            const std::size_t head = bytes.find("\r\n\r\n") + 4;
            // With a head of 100 bytes and 300 in all, 200 are kept; with a head of 100 and no
            // body, 50.
            const std::size_t keep = head < bytes.size() ? head + (bytes.size() - head) / 2 : head / 2;
            co_await writeAll(*socket, bytes.substr(0, keep), ec);
            // An orderly end, unlike kReset: the client sees the stream finish before the length
            // it was promised.
            socket->shutdown(tcp::socket::shutdown_send, ec);
            socket->close(ec);
            co_return;
          } else {  // kTrickle
            asio::steady_timer timer(io);
            for (std::size_t i = 0; i < bytes.size() && !ec; ++i) {
              co_await writeAll(*socket, bytes.substr(i, 1), ec);
              // The pause follows the last byte too, so an answer of 200 bytes takes about 200
              // seconds.
              timer.expires_after(std::chrono::seconds(1));
              co_await timer.async_wait(redirect(ec));
            }
          }
        }
      }
      // Refuse() may have closed the socket while this coroutine was suspended.
      if (ec || !socket->is_open()) break;
    }
    error_code ignored;
    socket->close(ignored);
  }
};

FaultProxy::FaultProxy(int upstream_port) : impl_(std::make_shared<Impl>()) {
  impl_->upstream_port = static_cast<unsigned short>(upstream_port);
  // Thrown before the thread exists, so there is nothing to join.
  if (!impl_->listen()) throw std::runtime_error("the fault proxy cannot listen");
  asio::co_spawn(impl_->io, impl_->accept(), asio::detached);
  thread_ = std::thread([impl = impl_] {
    // Keeps run() from returning when Refuse() has left neither an acceptor nor sessions;
    // otherwise the work posted by Open() would never run.
    auto guard = asio::make_work_guard(impl->io);
    impl->io.run();
  });
}

FaultProxy::~FaultProxy() {
  impl_->io.stop();
  thread_.join();
}

std::string FaultProxy::URL() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void FaultProxy::SetFaults(std::function<Fault(const std::string&)> pick) {
  std::lock_guard lock(impl_->mu);
  impl_->pick = std::move(pick);
}

std::size_t FaultProxy::Played(Fault fault) const {
  std::lock_guard lock(impl_->mu);
  return impl_->played[static_cast<std::size_t>(fault)];
}

// Closes the acceptor first, so that no new client slips in, then resets the open connections. It
// blocks until the I/O thread has done this, which also keeps the reference to done valid. Calling
// it from the fault picker would wait forever, as that runs on the same thread.
void FaultProxy::Refuse() {
  std::promise<void> done;
  asio::post(impl_->io, [impl = impl_.get(), &done] {
    error_code ignored;
    impl->acceptor.close(ignored);
    for (auto& w : impl->clients) {
      if (auto s = w.lock()) reset(*s);
    }
    impl->clients.clear();
    done.set_value();
  });
  done.get_future().wait();
}

// Needs the acceptor closed, as Refuse() leaves it, because opening an open one fails. The former
// accept loop ended with that close, so a new one is started.
bool FaultProxy::Open() {
  std::promise<bool> done;
  asio::post(impl_->io, [impl = impl_.get(), &done] {
    const bool listening = impl->listen();
    if (listening) asio::co_spawn(impl->io, impl->accept(), asio::detached);
    done.set_value(listening);
  });
  return done.get_future().get();
}

}  // namespace qb::test
