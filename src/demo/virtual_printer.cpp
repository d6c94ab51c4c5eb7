// The virtual printer's listener: one I/O thread, one coroutine per
// connection. A connection is read until its sender closes it, goes quiet
// for 30 s or has sent 16 MiB; every real-time status question in it is
// answered at once, as a printer does.
#include "demo/virtual_printer.h"

#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <deque>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "base/os.h"
#include "base/text.h"
#include "core/panel/address.h"
#include "core/panel/listen.h"
#include "demo/escpos.h"

namespace qb::demo {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::size_t kKeep = 50;
constexpr std::size_t kLimit = std::size_t{16} << 20;
// The page shows this much of a receipt's text; its file holds all of it.
constexpr std::size_t kTextLimit = 64 * 1024;
constexpr auto kQuiet = std::chrono::seconds(30);
// The answer to every status question: bits 1 and 4 set, nothing wrong.
constexpr char kReady = 0x12;

// Finds DLE EOT n in a stream that arrives in pieces.
class StatusQuestions {
 public:
  // How many questions end in this piece.
  std::size_t Count(std::string_view piece) {
    std::size_t n = 0;
    for (const char c : piece) {
      const auto b = static_cast<unsigned char>(c);
      if (seen_ == 2) {
        ++n;
        seen_ = 0;
      } else if (b == 0x10) {
        seen_ = 1;
      } else if (seen_ == 1 && b == 0x04) {
        seen_ = 2;
      } else {
        seen_ = 0;
      }
    }
    return n;
  }

 private:
  int seen_ = 0;  // 1 after DLE, 2 after DLE EOT
};

// Whether the bytes are only status questions (and nothing a printer prints).
bool onlyQuestions(std::string_view data) {
  std::size_t i = 0;
  while (i + 3 <= data.size() && data[i] == 0x10 && data[i + 1] == 0x04) i += 3;
  return i == data.size();
}

}  // namespace

struct VirtualPrinter::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::filesystem::path folder;
  std::string stamp;  // the start of this run, in the names of its files
  std::string address;
  std::function<void(const std::string&)> log;
  mutable std::mutex mu;
  std::deque<Receipt> receipts;
  std::int64_t count = 0;

  asio::awaitable<void> accept() {
    for (;;) {
      error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::operation_aborted) co_return;
      if (ec) {
        // Out of file handles and the like: try again a little later.
        asio::steady_timer pause(io, std::chrono::milliseconds(100));
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      asio::co_spawn(io, session(this, std::move(socket)), asio::detached);
    }
  }

  // The coroutines live in io, whose thread ends before this goes; what
  // they still hold then goes with io, which is declared first and so goes
  // last.
  static asio::awaitable<void> session(Impl* self, tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    std::string data;
    StatusQuestions questions;
    std::array<char, 64 * 1024> buf{};
    for (;;) {
      error_code ec;
      stream.expires_after(kQuiet);
      const std::size_t n =
          co_await stream.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
      const std::string_view piece(buf.data(), n);
      if (data.size() < kLimit) data.append(piece.substr(0, kLimit - data.size()));
      if (const std::size_t asked = questions.Count(piece); asked > 0 && !ec) {
        const std::string answers(asked, kReady);
        co_await asio::async_write(stream, asio::buffer(answers), asio::redirect_error(asio::use_awaitable, ec));
      }
      if (ec || data.size() >= kLimit) break;
    }
    stream.close();
    if (!onlyQuestions(data)) self->keep(data);
  }

  // Only the I/O thread keeps receipts, so the number taken here is the
  // next one; the count and the list change together, once the files are
  // there.
  void keep(const std::string& data) {
    Receipt r;
    r.at = std::chrono::system_clock::now();
    r.bytes = data.size();
    r.text = ReceiptText(data);
    if (r.text.size() > kTextLimit) r.text = r.text.substr(0, kTextLimit) + "\n…\n";
    {
      std::lock_guard lock(mu);
      r.number = count + 1;
    }
    const std::filesystem::path bin = folder / Sprintf("bon-%s-%03d.bin", stamp, r.number);
    std::filesystem::path txt = bin;
    txt.replace_extension(".txt");
    auto saved = os::WriteFileSynced(bin, data);
    if (saved) saved = os::WriteFileSynced(txt, r.text);
    if (saved) r.file = os::PathText(bin);
    if (log) {
      log(saved ? Sprintf("bon %d ontvangen (%d bytes): %s", r.number, r.bytes, r.file)
                : Sprintf("bon %d ontvangen (%d bytes), niet bewaard: %v", r.number, r.bytes, saved.error()));
    }
    std::lock_guard lock(mu);
    count = r.number;
    receipts.push_front(std::move(r));
    if (receipts.size() > kKeep) receipts.pop_back();
  }
};

Result<std::shared_ptr<VirtualPrinter>> VirtualPrinter::Start(const std::string& addr,
                                                              const std::filesystem::path& folder,
                                                              std::function<void(const std::string&)> log) {
  auto impl = std::make_shared<Impl>();
  std::error_code absolute_error;
  impl->folder = std::filesystem::absolute(folder, absolute_error);
  if (absolute_error) impl->folder = folder;
  impl->log = std::move(log);
  const LocalTime now = ToLocalTime(std::chrono::system_clock::now());
  impl->stamp = Sprintf("%04d%02d%02d-%02d%02d%02d", now.year, now.month, now.day, now.hour, now.minute, now.second);
  if (auto made = os::CreateDirs(folder); !made) return Fail(Errorf("map %s: %w", os::PathText(folder), made.error()));

  error_code ec;
  const auto split = panel::SplitHostPort(addr);
  if (!split) return Fail(Errorf("printeradres %q: host:poort verwacht", addr));
  tcp::resolver resolver(impl->io);
  const auto found =
      resolver.resolve(split->host.empty() ? "0.0.0.0" : split->host, split->port, tcp::resolver::numeric_service, ec);
  if (!ec && found.empty()) ec = asio::error::host_not_found;
  if (!ec) {
    const tcp::endpoint endpoint = found.begin()->endpoint();
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec) panel::prepareListener(impl->acceptor, ec);
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) return Fail(Errorf("listen tcp %s: %s", addr, ec.message()));
  const tcp::endpoint local = impl->acceptor.local_endpoint(ec);
  const std::string host =
      local.address().is_v6() ? "[" + local.address().to_string() + "]" : local.address().to_string();
  impl->address = host + ":" + std::to_string(local.port());

  asio::co_spawn(impl->io, impl->accept(), asio::detached);
  impl->thread = std::thread([impl = impl.get()] { impl->io.run(); });
  return std::shared_ptr<VirtualPrinter>(new VirtualPrinter(std::move(impl)));
}

VirtualPrinter::VirtualPrinter(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

VirtualPrinter::~VirtualPrinter() {
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string VirtualPrinter::Address() const { return impl_->address; }

std::filesystem::path VirtualPrinter::Folder() const { return impl_->folder; }

std::vector<Receipt> VirtualPrinter::Receipts() const {
  std::lock_guard lock(impl_->mu);
  return {impl_->receipts.begin(), impl_->receipts.end()};
}

std::int64_t VirtualPrinter::Count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->count;
}

}  // namespace qb::demo
