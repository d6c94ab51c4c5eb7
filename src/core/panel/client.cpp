/*
 * Sends one HTTP request to a panel address and blocks until the answer is in or the exchange has
 * failed. Call adds the headers that the panel's guard asks for and hands over to Exchange, which
 * runs lookup, connect, owner check, write and read as a chain of callbacks on its own io_context.
 * The chain, the deadline and the stop all run on the thread inside io.run(), so the flags they
 * share need no lock.
 */
#include "core/panel/client.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/format.h"
#include "core/panel/address.h"
#include "core/panel/listener_trust.h"

namespace qb::panel {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;

SocketEnd endOf(const tcp::endpoint& e) {
  const auto a = e.address();
  if (a.is_v4()) return EndOf(a.to_v4().to_bytes(), e.port());
  return EndOf(a.to_v6().to_bytes(), e.port());
}

}  // namespace

Result<Answer> Call(const Context& ctx, const std::string& addr, Request req, Duration timeout) {
  const auto split = SplitHostPort(addr);
  if (!split) return Fail(Errorf("ongeldig adres %q", addr));
  const auto set = [&req](const std::string& name, const std::string& value) {
    if (!req.Header(name)) req.headers.emplace_back(name, value);
  };
  set("Host", "127.0.0.1:" + split->port);
  if (req.method != "GET") {
    set("X-Quillbark", "1");
    set("Content-Type", "application/json");
  }
  return Exchange(ctx, addr, std::move(req), timeout);
}

Result<Answer> Exchange(const Context& ctx, const std::string& addr, Request req, Duration timeout) {
  auto split = SplitHostPort(addr);
  if (!split) return Fail(Errorf("ongeldig adres %q", addr));
  // Only the address to connect to changes here; the Host header and the error texts keep addr as
  // given.
  auto& [host, port] = *split;
  // A server on every address also answers on loopback.
  if (host.empty() || host == "0.0.0.0" || host == "::") host = "127.0.0.1";

  bhttp::request<bhttp::string_body> msg;
  msg.method_string(req.method);
  msg.target(req.target);
  msg.version(11);
  msg.set(bhttp::field::host, addr);
  for (const auto& [name, value] : req.headers) {
    if (bhttp::string_to_field(name) == bhttp::field::host) {
      msg.set(bhttp::field::host, value);
    } else {
      msg.insert(name, value);
    }
  }
  msg.body() = std::move(req.body);
  msg.keep_alive(false);
  // Derives Content-Length from the body, so the body must be in place first.
  msg.prepare_payload();

  asio::io_context io;
  tcp::socket socket(io);
  tcp::resolver resolver(io);
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(boost::none);
  parser.skip(req.method == "HEAD");  // the answer to HEAD has no body
  error_code failure;
  std::optional<Error> refused;
  bool timed_out = false;
  // One deadline over the whole exchange, the name lookup included.
  asio::steady_timer deadline(io, timeout);
  // The first error is kept, so what cancelled operations report later does not hide the cause.
  // The timer is cancelled on success too: io.run() would otherwise wait until it expires.
  const auto finish = [&failure, &deadline](error_code ec) {
    if (ec && !failure) failure = ec;
    deadline.cancel();
  };
  const auto stopAll = [&resolver, &socket] {
    error_code ignored;
    resolver.cancel();
    socket.close(ignored);
  };
  deadline.async_wait([&](error_code ec) {
    // An error here means that finish cancelled the timer, not that time ran out.
    if (ec) return;
    timed_out = true;
    stopAll();
  });
  resolver.async_resolve(host, port, [&](error_code ec, const tcp::resolver::results_type& found) {
    if (ec) return finish(ec);
    asio::async_connect(socket, found, [&](error_code ec2, const tcp::endpoint& remote) {
      if (ec2) return finish(ec2);
      // Nothing goes over a connection to another account's program, also
      // one that took the address after the caller's CheckListener.
      error_code ec_local;
      const tcp::endpoint local = socket.local_endpoint(ec_local);
      if (ec_local) return finish(ec_local);
      if (auto trusted = CheckConnection(addr, endOf(local), endOf(remote)); !trusted) {
        // finish takes only an error_code, so the full error is kept aside for the caller.
        refused = trusted.error();
        return finish(asio::error::connection_refused);
      }
      bhttp::async_write(socket, msg, [&](error_code ec3, std::size_t) {
        if (ec3) return finish(ec3);
        bhttp::async_read(socket, buffer, parser, [&](error_code ec4, std::size_t) { finish(ec4); });
      });
    });
  });
  // A context that ends while this thread is in io.run() only posts the stop, so the socket is not
  // touched from two threads.
  auto stop = ctx.OnDone([&io, &stopAll] { asio::post(io, stopAll); });
  io.run();
  stop = {};
  if (failure) {
    // The order matters: after a stop, failure holds only an aborted operation, and ctx and
    // timed_out tell why.
    if (refused) return Fail(*refused);
    if (ctx.Done()) return Fail(*ctx.Err());
    if (timed_out) return Fail(Errorf("%s: geen antwoord binnen %v", addr, timeout));
    return Fail(Errorf("%s: %s", addr, failure.message()));
  }
  auto& res = parser.get();
  Answer answer;
  answer.status = static_cast<int>(res.result_int());
  // The body is read whole: how it was framed on the wire is not passed on.
  for (const auto& field : res) {
    if (field.name() == bhttp::field::content_length || field.name() == bhttp::field::transfer_encoding) continue;
    answer.headers.emplace_back(Text(field.name_string()), Text(field.value()));
  }
  answer.body = std::move(res.body());
  return answer;
}

}  // namespace qb::panel
