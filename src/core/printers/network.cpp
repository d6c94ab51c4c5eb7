#include "core/printers/network.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace qb::printers {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// The operating system's text for an error code, as the cause of a failure.
Error causeOf(const error_code& ec) { return Error(ec.message()); }

Error timedOut() { return causeOf(asio::error::timed_out); }

// Ends the socket's pending operation. Cancelling first matters: closing
// alone doesn't end an overlapped write on every Windows socket layer (Wine).
void abort(tcp::socket& socket) {
  error_code ignored;
  socket.cancel(ignored);
  socket.close(ignored);
}

// Host and port of an address in the form that printNetwork takes; the port
// stays text, so a bad port fails when it is resolved.
void splitAddress(std::string_view address, std::string& host, std::string& port) {
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    host = std::string(address);
    return;
  }
  std::string_view h = address.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  host = std::string(h);
  port = std::string(address.substr(colon + 1));
}

// One connection attempt's state. It outlives a call that gave up waiting
// for the resolver (which can't be interrupted) and is then run to its end
// on a thread of its own.
struct Connection {
  asio::io_context io;
  tcp::resolver resolver{io};
  tcp::socket socket{io};
  asio::steady_timer timer{io};
  bool timedOut = false;
  std::optional<error_code> result;
};

// Resolves and connects within timeout; every resolved address is tried in
// turn.
Result<void> connect(const std::shared_ptr<Connection>& c, std::string_view address, Duration timeout) {
  std::string host;
  std::string port;
  splitAddress(address, host, port);
  c->timer.expires_after(timeout);
  c->timer.async_wait([c](const error_code& ec) {
    if (ec || c->result) return;
    c->timedOut = true;
    c->resolver.cancel();
    abort(c->socket);
  });
  c->resolver.async_resolve(host, port, [c](const error_code& ec, const tcp::resolver::results_type& endpoints) {
    if (ec || c->timedOut) {
      c->result = ec ? ec : asio::error::timed_out;
      c->timer.cancel();
      return;
    }
    asio::async_connect(c->socket, endpoints, [c](const error_code& cec, const tcp::endpoint&) {
      c->result = cec;
      c->timer.cancel();
    });
  });
  while (!c->result && !c->timedOut && c->io.run_one() > 0) {
  }
  if (!c->result) {
    // The time-out fired while the resolver was still busy: let it finish
    // elsewhere and give up now.
    std::thread([c] { c->io.run(); }).detach();
    return Fail(timedOut());
  }
  // Run what is still queued (the cancelled timer's handler holds c), so
  // that the connection and its context are freed on every way out.
  c->timer.cancel();
  c->io.restart();
  c->io.run();
  c->io.restart();
  if (c->timedOut) return Fail(timedOut());
  if (*c->result) return Fail(causeOf(*c->result));
  return {};
}

// Writes all of data at once, with a deadline.
Result<void> writeAll(Connection& c, std::string_view data, Duration deadline) {
  bool expired = false;
  std::optional<error_code> result;
  c.timer.expires_after(deadline);
  c.timer.async_wait([&](const error_code& ec) {
    if (ec || result) return;
    expired = true;
    abort(c.socket);
  });
  asio::async_write(c.socket, asio::buffer(data.data(), data.size()), [&](const error_code& ec, std::size_t) {
    result = ec;
    c.timer.cancel();
  });
  c.io.run();
  if (expired) return Fail(timedOut());
  if (result && *result) return Fail(causeOf(*result));
  return {};
}

// Asks the status questions one after the other, each answered by one
// byte before the next is sent (a printer that skips one must not shift
// the answers), until all are answered, one is not, or the deadline passes.
std::string askStatus(Connection& c, Duration deadline) {
  constexpr std::size_t kQuestion = 3;  // DLE EOT n
  std::string answer;
  char byte = 0;
  bool ended = false;
  c.timer.expires_after(deadline);
  c.timer.async_wait([&](const error_code& ec) {
    if (ec || ended) return;
    abort(c.socket);
  });
  const auto end = [&] {
    ended = true;
    c.timer.cancel();
  };
  std::function<void()> ask = [&] {
    const std::size_t at = answer.size() * kQuestion;
    if (at >= kStatusRequest.size()) return end();
    asio::async_write(c.socket, asio::buffer(kStatusRequest.data() + at, kQuestion),
                      [&](const error_code& ec, std::size_t) {
                        if (ec) return end();
                        asio::async_read(c.socket, asio::buffer(&byte, 1), [&](const error_code& rec, std::size_t n) {
                          if (rec || n != 1) return end();
                          answer += byte;
                          ask();
                        });
                      });
  };
  ask();
  c.io.run();
  return answer;
}

}  // namespace

PrinterState probeNetwork(std::string_view address, ProbeTimeouts timeouts, bool ask) {
  try {
    auto c = std::make_shared<Connection>();
    if (!connect(c, address, timeouts.connect)) return PrinterState::kOffline;
    const std::string answer = ask ? askStatus(*c, timeouts.answer) : std::string();
    error_code ignored;
    c->socket.close(ignored);
    return escposState(answer);
  } catch (const std::exception&) {
    return PrinterState::kUnknown;
  }
}

Result<void> printNetwork(std::string_view address, std::string_view data, NetworkTimeouts timeouts) {
  try {
    auto c = std::make_shared<Connection>();
    if (Result<void> r = connect(c, address, timeouts.connect); !r) {
      return Fail(Errorf("verbinden met %s: %w", address, r.error()));
    }
    Result<void> written = writeAll(*c, data, timeouts.write);
    error_code ignored;
    c->socket.close(ignored);
    if (!written) return Fail(Errorf("schrijven naar %s: %w", address, written.error()));
    return {};
  } catch (const std::exception& e) {
    return Fail(Errorf("verbinden met %s: %w", address, Error(e.what())));
  }
}

}  // namespace qb::printers
