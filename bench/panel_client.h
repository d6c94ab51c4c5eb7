// What the panel benchmarks share: this process's resident memory and a
// keep-alive client that asks for "GET /api/status".
#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>

namespace qb::bench {

// The number on a "Name: N" line of /proc/self/status; 0 when missing.
inline long statusField(const std::string& name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name, 0) == 0) return std::stol(line.substr(name.size()));
  }
  return 0;
}

// The resident memory of this process in kB, and its threads.
inline long residentKB() { return statusField("VmRSS:"); }
inline long processThreads() { return statusField("Threads:"); }

// A keep-alive client; Ask sends one request and reads its answer.
class StatusClient {
 public:
  explicit StatusClient(int port) : socket_(io_) {
    boost::system::error_code ec;
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
    request_.set(boost::beast::http::field::host, "127.0.0.1:" + std::to_string(port));
    request_.keep_alive(true);
  }
  std::optional<std::chrono::steady_clock::duration> Ask() {
    const auto start = std::chrono::steady_clock::now();
    boost::system::error_code ec;
    boost::beast::http::write(socket_, request_, ec);
    if (ec) return std::nullopt;
    boost::beast::http::response<boost::beast::http::string_body> res;
    boost::beast::http::read(socket_, buffer_, res, ec);
    if (ec || res.result_int() != 200 || res.body().size() < 100) return std::nullopt;
    return std::chrono::steady_clock::now() - start;
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
  boost::beast::http::request<boost::beast::http::empty_body> request_{boost::beast::http::verb::get, "/api/status",
                                                                       11};
};

}  // namespace qb::bench
