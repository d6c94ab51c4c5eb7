#include "support/printer_listener.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <exception>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace qb::test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

class AsioListener final : public PrinterListener {
 public:
  explicit AsioListener(Mode mode) : mode_(mode), acceptor_(io_) {}

  ~AsioListener() override {
    asio::post(io_, [this] {
      // Cancel before closing: closing alone doesn't end pending overlapped
      // operations under Wine.
      error_code ignored;
      acceptor_.cancel(ignored);
      acceptor_.close(ignored);
      for (auto& c : conns_) {
        c->socket.cancel(ignored);
        c->socket.close(ignored);
      }
    });
    // The thread is missing when open() failed early. Otherwise run() returns by itself once the
    // cancelled operations have completed, and no callback can use this object afterwards.
    if (thread_.joinable()) thread_.join();
  }

  Result<void> open(std::string_view host) {
    error_code ec;
    const auto address = asio::ip::make_address(std::string(host), ec);
    if (ec) return Fail(Error(ec.message()));
    const tcp::endpoint ep(address, 0);
    if (acceptor_.open(ep.protocol(), ec); ec) return Fail(Error("open: " + ec.message()));
    if (mode_ == Mode::kNeverRead || mode_ == Mode::kResetMidJob) {
      // A small receive buffer (taken over by every accepted connection), so
      // that a sender soon has to wait.
      acceptor_.set_option(asio::socket_base::receive_buffer_size(4096), ec);
    }
    if (acceptor_.bind(ep, ec); ec) return Fail(Error("bind: " + ec.message()));
    // These modes ask for the shortest queue, so that few waiting connections fill it.
    const bool small = mode_ == Mode::kNeverAccept || mode_ == Mode::kOneAtATime;
    if (acceptor_.listen(small ? 0 : asio::socket_base::max_listen_connections, ec); ec) {
      return Fail(Error("listen: " + ec.message()));
    }
    port_ = acceptor_.local_endpoint().port();
    // In kNeverAccept nothing is pending, so run() returns at once; the system still queues
    // connections while acceptor_ stays open.
    if (mode_ != Mode::kNeverAccept) accept();
    thread_ = std::thread([this] { io_.run(); });
    return {};
  }

  [[nodiscard]] int Port() const override { return port_; }

  Result<std::string> Received(std::size_t index, Duration bound) override {
    std::unique_lock lock(mu_);
    // An index not accepted yet simply waits. In kNeverRead no connection is marked as done, so
    // this runs into the bound.
    if (!cv_.wait_for(lock, bound, [&] { return index < done_.size() && done_[index]; })) {
      return Fail(Errorf("connection %d did not end within %v (%d accepted)", index, bound, received_.size()));
    }
    return received_[index];
  }

  Result<void> WaitAccepted(std::size_t index, Duration bound) override {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, bound, [&] { return index < received_.size(); })) {
      return Fail(Errorf("connection %d was not made within %v", index, bound));
    }
    return {};
  }

  [[nodiscard]] std::size_t Accepted() const override {
    std::scoped_lock lock(mu_);
    return received_.size();
  }

  void AnswerStatus(std::map<int, unsigned char> answers) override {
    std::scoped_lock lock(mu_);
    // Replaces the whole table; bytes that were already searched get no late answer.
    answers_ = std::move(answers);
  }

 private:
  // outgoing includes the part being written, while sending is a separate copy that stays put
  // during the write, so that outgoing can grow meanwhile.
  struct Conn {
    explicit Conn(asio::io_context& io) : socket(io) {}
    tcp::socket socket;
    std::size_t index = 0;
    std::vector<char> buffer = std::vector<char>(64 * 1024);
    std::string outgoing;  // status answers not yet sent
    std::string sending;   // the part of it being written
  };

  void accept() {
    auto conn = std::make_shared<Conn>(io_);
    acceptor_.async_accept(conn->socket, [this, conn](const error_code& ec) {
      if (ec) return;
      {
        std::scoped_lock lock(mu_);
        conn->index = received_.size();
        // received_ and done_ grow together under the lock, so one index fits both.
        received_.emplace_back();
        done_.push_back(false);
      }
      cv_.notify_all();
      // Keeps the connection open even in kNeverRead, where no read holds on to it.
      conns_.push_back(conn);
      if (mode_ != Mode::kNeverRead) read(conn);
      if (mode_ != Mode::kOneAtATime) accept();
    });
  }

  // Sends reply after what is still being sent on the connection.
  void answer(const std::shared_ptr<Conn>& conn, std::string reply) {
    // Text leaves outgoing only when its write has completed, so an empty string means that no
    // write is running. Two writes at once could mix their bytes.
    const bool idle = conn->outgoing.empty();
    conn->outgoing += reply;
    if (idle) sendOutgoing(conn);
  }
  void sendOutgoing(const std::shared_ptr<Conn>& conn) {
    conn->sending = conn->outgoing;
    asio::async_write(conn->socket, asio::buffer(conn->sending), [this, conn](const error_code& ec, std::size_t) {
      // Removes just what was written: if "c" arrived while "ab" was being sent, "abc" shrinks to
      // "c", which goes out next.
      conn->outgoing.erase(0, conn->sending.size());
      if (!ec && !conn->outgoing.empty()) sendOutgoing(conn);
    });
  }

  void read(const std::shared_ptr<Conn>& conn) {
    conn->socket.async_read_some(asio::buffer(conn->buffer), [this, conn](const error_code& ec, std::size_t n) {
      std::string reply;
      {
        std::scoped_lock lock(mu_);
        std::string& got = received_[conn->index];
        // Requests are looked for from the last two bytes before this read
        // on, so that one split across reads is still seen.
        const std::size_t from = got.size() < 2 ? 0 : got.size() - 2;
        got.append(conn->buffer.data(), n);
        // If the text so far ends in 10 04 (hex) and this read brings 01, the search starts at the
        // 10 and finds the request. A request completed earlier began at least three bytes back,
        // so it isn't answered twice.
        for (std::size_t i = from; i + 2 < got.size(); ++i) {
          if (got[i] != '\x10' || got[i + 1] != '\x04') continue;
          const auto answer = answers_.find(static_cast<unsigned char>(got[i + 2]));
          if (answer != answers_.end()) reply += static_cast<char>(answer->second);
        }
        // The sender's normal close arrives as an error too (end of file), so this marks ordinary
        // ends as well as failures.
        if (ec) done_[conn->index] = true;
      }
      if (!reply.empty() && !ec) answer(conn, std::move(reply));
      // In kResetMidJob the first successful read ends the connection: it is marked as done, so
      // Received() returns those bytes, and the zero linger turns the close into a reset.
      if (ec || mode_ == Mode::kResetMidJob) {
        error_code ignored;
        if (!ec) {
          std::scoped_lock lock(mu_);
          done_[conn->index] = true;
          conn->socket.set_option(asio::socket_base::linger(true, 0), ignored);
        }
        conn->socket.close(ignored);
        cv_.notify_all();
        // The only place where this mode accepts again, which keeps later senders waiting in the
        // queue.
        if (mode_ == Mode::kOneAtATime) accept();
        return;
      }
      read(conn);
    });
  }

  const Mode mode_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::list<std::shared_ptr<Conn>> conns_;  // on the I/O thread only
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> received_;
  std::vector<bool> done_;
  std::map<int, unsigned char> answers_;
};

}  // namespace

Result<std::unique_ptr<PrinterListener>> PrinterListener::Start(Mode mode, std::string_view host) {
  // open() reports most failures as results; calls that throw, such as starting the thread, are
  // turned into errors here.
  try {
    auto l = std::make_unique<AsioListener>(mode);
    if (Result<void> r = l->open(host); !r) return Fail(r.error());
    return std::unique_ptr<PrinterListener>(std::move(l));
  } catch (const std::exception& e) {
    return Fail(Error(e.what()));
  }
}

Result<int> ClosedPort() {
  try {
    asio::io_context io;
    // Binds and listens at once on a port the system picks. Nothing reserves the port after the
    // close, so use it soon.
    tcp::acceptor a(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const int port = a.local_endpoint().port();
    a.close();
    return port;
  } catch (const std::exception& e) {
    return Fail(Error(e.what()));
  }
}

}  // namespace qb::test
