// The loopback HTTP server. One I/O thread reads requests and writes answers
// (Boost.Beast coroutines); every request runs its handler on the handler
// pool and the answer comes back to the I/O thread. While a handler runs, the
// connection is watched: a client that goes away cancels the request's
// context, so an abandoned sign-in stops waiting for the print server.
#include "core/panel/server.h"

#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "base/worker_pool.h"
#include "core/panel/address.h"
#include "core/panel/listen.h"

namespace qb::panel {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;

constexpr std::size_t kHeaderLimit = 64 * 1024;
// At most this much of a refused request is read and thrown away.
constexpr std::size_t kDiscardLimit = 16 * 1024 * 1024;

// The server's shared state. Request threads hold it too, so the I/O
// context outlives every answer they post back.
struct Server : std::enable_shared_from_this<Server> {
  Server(Handler h, ServerOptions o) : handler(std::move(h)), options(std::move(o)) {}

  Handler handler;
  ServerOptions options;
  // The handlers' threads: a request waits its turn, and one beyond the
  // queue is answered 503.
  WorkerPool handlers{options.handler_threads, options.handler_queue};
  asio::io_context io;
  tcp::acceptor acceptor{io};
  // Ends the requests still running when the grace after shutdown is over.
  Context requests = Context::Background();
  CancelFunc end_requests;
  bool stopping = false;  // I/O thread only
  // Open connections and whether each waits for a request; I/O thread only.
  struct Conn {
    beast::tcp_stream* stream;
    bool idle;
  };
  std::list<Conn> conns;
  // Runs out the grace after shutdown; cancelled once no connection is left.
  std::shared_ptr<asio::steady_timer> grace;

  asio::awaitable<void> accept();
  asio::awaitable<void> session(tcp::socket socket);
  asio::awaitable<Answer> handle(beast::tcp_stream& stream, Request req);
  void shutdown();
  void closeAll(bool idle_only);
};

bhttp::response<bhttp::string_body> toResponse(Answer answer, unsigned version) {
  bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(answer.status), version};
  for (auto& [name, value] : answer.headers) res.insert(name, value);
  res.body() = std::move(answer.body);
  res.prepare_payload();
  return res;
}

Request toRequest(const bhttp::request<bhttp::string_body>& msg) {
  Request req;
  req.method = Text(msg.method_string());
  req.target = Text(msg.target());
  for (const auto& field : msg) req.headers.emplace_back(Text(field.name_string()), Text(field.value()));
  req.body = msg.body();
  return req;
}

// The handler's answer; a handler that throws answers 500.
Answer call(const Handler& handler, const Request& req) {
  try {
    return handler(req);
  } catch (const std::exception& e) {
    return writeText(500, std::string("internal error: ") + e.what());
  }
}

// Written as the last answer of a connection that is closed after it.
bhttp::response<bhttp::string_body> refusal(int status, const char* text, unsigned version) {
  auto res = toResponse(writeText(status, text), version);
  res.keep_alive(false);
  return res;
}

// After a refusal: the answer is sent and the sending side closed; what the
// client still sends is read and thrown away for a short while, so that its
// system does not reset the connection before the client has read the
// answer. Nothing of it is kept.
asio::awaitable<void> discardRest(beast::tcp_stream& stream) {
  error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  std::array<char, 64 * 1024> scratch{};
  std::size_t total = 0;
  stream.expires_after(std::chrono::seconds(2));
  while (!ec && total < kDiscardLimit) {
    total += co_await stream.async_read_some(asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
  }
  stream.expires_never();
}

// Whether the peer of a connection is a loopback address.
bool fromThisComputer(const tcp::socket& socket) {
  error_code ec;
  const asio::ip::address peer = socket.remote_endpoint(ec).address();
  if (ec) return false;
  if (peer.is_v6() && peer.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, peer.to_v6()).is_loopback();
  }
  return peer.is_loopback();
}

asio::awaitable<void> Server::accept() {
  for (;;) {
    error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (stopping) co_return;
    if (ec) {
      // Out of file handles and the like: try again a little later.
      asio::steady_timer pause(io, std::chrono::milliseconds(100));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    // The panel is for this computer alone, whatever address it was given.
    if (options.this_computer_only && !fromThisComputer(socket)) {
      socket.close(ec);
      continue;
    }
    asio::co_spawn(io, session(std::move(socket)), [](const std::exception_ptr&) {});
  }
}

asio::awaitable<void> Server::session(tcp::socket socket) {
  auto self = shared_from_this();
  beast::tcp_stream stream(std::move(socket));
  const auto conn = conns.insert(conns.end(), Conn{&stream, true});
  // Leaves the list however the session ends.
  struct Leave {
    Server& server;
    std::list<Conn>::iterator conn;
    // steady_timer::cancel() throws only what its service reports, and the
    // timer service's cancel always reports success.
    ~Leave() {  // NOLINT(bugprone-exception-escape)
      server.conns.erase(conn);
      if (server.stopping && server.conns.empty() && server.grace) server.grace->cancel();
    }
  } leave{*this, conn};
  beast::flat_buffer buffer;
  for (;;) {
    if (stopping) break;
    conn->idle = true;
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(options.body_limit);
    error_code ec;
    stream.expires_after(options.header_timeout);
    co_await bhttp::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    stream.expires_never();
    conn->idle = false;
    if (!ec && !parser.is_done()) {
      stream.expires_after(options.body_timeout);
      co_await bhttp::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      stream.expires_never();
    }
    if (ec == bhttp::error::body_limit || ec == bhttp::error::header_limit) {
      // A body over the limit is refused as soon as its length or its
      // first chunk beyond the limit shows it; the rest is not read.
      auto res = ec == bhttp::error::body_limit ? refusal(413, "Request Entity Too Large", 11)
                                                : refusal(431, "Request Header Fields Too Large", 11);
      co_await bhttp::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
      if (!ec) co_await discardRest(stream);
      break;
    }
    if (ec) break;
    const auto& msg = parser.get();
    const bool keep_alive = msg.keep_alive();
    const unsigned version = msg.version();
    const bool head = msg.method() == bhttp::verb::head;
    Answer answer = co_await handle(stream, toRequest(msg));
    auto res = toResponse(std::move(answer), version);
    if (head) res.body().clear();  // the length stays that of the answer to GET
    res.keep_alive(keep_alive && !stopping);
    co_await bhttp::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !res.keep_alive()) break;
  }
  error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.close();
}

asio::awaitable<Answer> Server::handle(beast::tcp_stream& stream, Request req) {
  auto [ctx, cancel] = WithCancel(requests);
  req.ctx = ctx;

  // The answer arrives from the request's thread; the timer only wakes this
  // coroutine and counts as outstanding work until then.
  struct Pending {
    explicit Pending(asio::io_context& io) : wake(io, asio::steady_timer::time_point::max()) {}
    asio::steady_timer wake;
    std::optional<Answer> answer;
  };
  auto pending = std::make_shared<Pending>(io);
  const bool queued = handlers.TryPost([self = shared_from_this(), pending, req = std::move(req)]() mutable {
    Answer answer = call(self->handler, req);
    asio::post(self->io, [pending, answer = std::move(answer)]() mutable {
      pending->answer = std::move(answer);
      pending->wake.cancel();
    });
    pending.reset();  // the timer goes before the I/O context can
  });
  if (!queued) {
    cancel();
    co_return writeJSON(503, ErrorBody("Quillbark is bezig; probeer het zo opnieuw"));
  }

  // A client that closes its end while the handler runs has gone away.
  // Anything else it sends (a pipelined request) stays unread until then.
  auto watching = std::make_shared<bool>(true);
  stream.socket().async_wait(tcp::socket::wait_read, [&stream, watching, cancel](error_code ec) {
    if (ec || !*watching) return;
    char probe = 0;
    error_code peek;
    const std::size_t n = stream.socket().receive(asio::buffer(&probe, 1), tcp::socket::message_peek, peek);
    if (n == 0 || peek) cancel();
  });

  while (!pending->answer) {
    error_code ignored;
    co_await pending->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  *watching = false;
  error_code ignored;
  stream.socket().cancel(ignored);
  cancel();
  co_return std::move(*pending->answer);
}

void Server::closeAll(bool idle_only) {
  for (Conn& c : conns) {
    if (!idle_only || c.idle) c.stream->socket().close();
  }
}

// Stops accepting, closes the connections that wait for a request, lets the
// others finish their request and, after the grace, ends what still runs.
void Server::shutdown() {
  if (stopping) return;
  stopping = true;
  error_code ignored;
  acceptor.close(ignored);
  closeAll(true);
  grace = std::make_shared<asio::steady_timer>(io, options.shutdown_grace);
  grace->async_wait([self = shared_from_this()](error_code) {
    self->end_requests();
    self->closeAll(false);
  });
  if (conns.empty()) grace->cancel();
}

std::optional<tcp::endpoint> resolve(asio::io_context& io, const std::string& addr, error_code& ec) {
  auto split = SplitHostPort(addr);
  if (!split) {
    ec = asio::error::invalid_argument;
    return std::nullopt;
  }
  auto& [host, port] = *split;
  if (host.empty()) host = "0.0.0.0";
  tcp::resolver resolver(io);
  auto found = resolver.resolve(host, port, tcp::resolver::numeric_service, ec);
  if (ec) return std::nullopt;
  if (found.empty()) {
    ec = asio::error::host_not_found;
    return std::nullopt;
  }
  return found.begin()->endpoint();
}

}  // namespace

Result<void> ServeHTTP(const Context& ctx, const std::string& addr, Handler handler, ServerOptions options) {
  auto server = std::make_shared<Server>(std::move(handler), std::move(options));
  std::tie(server->requests, server->end_requests) = WithCancel(Context::Background());

  error_code ec;
  const auto endpoint = resolve(server->io, addr, ec);
  if (endpoint) {
    server->acceptor.open(endpoint->protocol(), ec);
    if (!ec) prepareListener(server->acceptor, ec);
    if (!ec) server->acceptor.bind(*endpoint, ec);
    if (!ec) server->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec == asio::error::address_in_use) {
    return Fail(Errorf("listen tcp %s: poort %d is al in gebruik door een ander programma (%s)", addr, endpoint->port(),
                       ec.message()));
  }
  if (ec) return Fail(Errorf("listen tcp %s: %s", addr, ec.message()));

  if (server->options.on_listening) {
    const tcp::endpoint local = server->acceptor.local_endpoint(ec);
    const std::string host =
        local.address().is_v6() ? "[" + local.address().to_string() + "]" : local.address().to_string();
    server->options.on_listening(host + ":" + std::to_string(local.port()));
  }

  asio::co_spawn(server->io, server->accept(), asio::detached);
  // The context's end reaches the I/O thread as a posted shutdown.
  auto stop = ctx.OnDone([server] { asio::post(server->io, [server] { server->shutdown(); }); });
  server->io.run();
  stop = {};
  server->end_requests();
  return {};
}

}  // namespace qb::panel
