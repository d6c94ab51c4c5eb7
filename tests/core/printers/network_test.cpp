/*
 * Tests the TCP side of printing against listeners on this machine that read, never read or never
 * accept. Sending connects, writes all bytes and closes, with a separate time limit for connecting
 * and for writing; the error's first words tell which of the two failed. Probing also connects,
 * but sends only status questions and turns the answers, or their absence, into a printer state
 * instead of an error. Ports that nobody listens on and names that do not resolve stand for
 * printers that cannot be reached.
 */
#include "core/printers/network.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include "support/handle_count.h"
#include "support/printer_listener.h"
#include "support/result_matchers.h"

namespace qb::printers {
namespace {

using test::IsOk;
using test::MessageHas;
using test::PrinterListener;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Gives nullptr when the listener does not start, so callers check for that before using it.
// EXPECT is used because ASSERT works only in functions that return void.
std::unique_ptr<PrinterListener> listen(PrinterListener::Mode mode = PrinterListener::Mode::kRead) {
  auto l = PrinterListener::Start(mode);
  EXPECT_THAT(l, IsOk());
  return l ? std::move(*l) : nullptr;
}

TEST(PrintNetworkTest, SendsTheBytesUnchanged) {
  std::string data;
  // 786,432 bytes in a pattern that runs through all 256 byte values, as 7 and 256 share no
  // factor. Lost, repeated or altered bytes show up in the comparison, and the size makes it
  // likely that one write does not take everything.
  for (int i = 0; i < 3 * 256 * 1024; ++i) data += static_cast<char>(i * 7);
  for (const std::string& sent : {std::string("\x1b@Hallo\n\x1dV\x42\x00", 10), data}) {
    auto l = listen();
    ASSERT_NE(l, nullptr);
    const std::string address = Sprintf("127.0.0.1:%d", l->Port());
    Result<void> r = printNetwork(address, sent);
    ASSERT_THAT(r, IsOk());
    Result<std::string> got = l->Received(0);
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(*got, sent);
    // All of the data went over a single connection.
    EXPECT_EQ(l->Accepted(), 1U);
  }
}

// No data is no reason to skip the connection: the listener sees one that closes without a byte.
TEST(PrintNetworkTest, EmptyDataOpensAndClosesAConnection) {
  auto l = listen();
  ASSERT_NE(l, nullptr);
  Result<void> r = printNetwork(Sprintf("127.0.0.1:%d", l->Port()), "");
  ASSERT_THAT(r, IsOk());
  Result<std::string> got = l->Received(0);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(*got, "");
}

TEST(PrintNetworkTest, IPv6InBrackets) {
  auto l = PrinterListener::Start(PrinterListener::Mode::kRead, "::1");
  ASSERT_THAT(l, IsOk());
  // The brackets keep the colons of the IPv6 address apart from the one before the port.
  Result<void> r = printNetwork(Sprintf("[::1]:%d", (*l)->Port()), "zes");
  ASSERT_THAT(r, IsOk());
  Result<std::string> got = (*l)->Received(0);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(*got, "zes");
}

TEST(PrintNetworkTest, RefusedConnection) {
  Result<int> port = test::ClosedPort();
  ASSERT_THAT(port, IsOk());
  const std::string address = Sprintf("127.0.0.1:%d", *port);
  Result<void> r = printNetwork(address, "x");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Message(), StartsWith("verbinden met " + address + ": "));
  ASSERT_NE(r.error().Cause(), nullptr);
  // The message is the prefix plus the cause's own message, and the cause stays available to
  // callers.
  EXPECT_EQ(r.error().Message(), "verbinden met " + address + ": " + r.error().Cause()->Message());
}

TEST(PrintNetworkTest, FailedConnectionsLeaveNothingOpen) {
  Result<int> port = test::ClosedPort();
  ASSERT_THAT(port, IsOk());
  const std::string address = Sprintf("127.0.0.1:%d", *port);
  ASSERT_FALSE(printNetwork(address, "x"));  // the first call may set up lasting state
  // Counted after the first call, so that what it sets up once is not taken for a leak.
  const int before = test::OpenHandleCount();
  for (int i = 0; i < 20; ++i) {
    ASSERT_FALSE(printNetwork(address, "x"));
    ASSERT_FALSE(printNetwork("nosuchhost.invalid:9100", "x"));
  }
  // The loop makes 40 failed attempts, half refused and half with an unknown name. One handle left
  // open per attempt of either kind would add at least 20, far above the margin of 2.
  EXPECT_LE(test::OpenHandleCount(), before + 2);
}

TEST(PrintNetworkTest, UnresolvableHostAndBadPort) {
  for (const std::string address : {"printer.invalid:9100", "127.0.0.1:geen-poort", "127.0.0.1:"}) {
    SCOPED_TRACE(address);
    // Limits of 30 seconds leave the failure to the address itself and not to a deadline. A port
    // that is no number, or is missing, is reported as a connection error like the others.
    Result<void> r = printNetwork(address, "x", {.connect = 30s, .write = 30s});
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().Message(), StartsWith("verbinden met " + address + ": "));
  }
}

// A printer that takes the connection and never reads: the write fails at
// its deadline once the socket buffers are full.
TEST(PrintNetworkTest, WriteDeadline) {
  auto l = listen(PrinterListener::Mode::kNeverRead);
  ASSERT_NE(l, nullptr);
  const std::string address = Sprintf("127.0.0.1:%d", l->Port());
  // 64 MiB is meant to be more than the socket buffers on both sides take in, so the write has to
  // wait for a reader that never comes.
  const std::string data(64 * 1024 * 1024, 'x');
  Result<void> r = printNetwork(address, data, {.connect = 30s, .write = 300ms});
  ASSERT_FALSE(r);
  // The connection itself succeeded, so the message must speak of writing and not of connecting.
  EXPECT_THAT(r.error().Message(), StartsWith("schrijven naar " + address + ": "));
  // The text is taken from the error code because its wording differs between systems.
  const std::string timedOut = boost::system::error_code(boost::asio::error::timed_out).message();
  EXPECT_THAT(r, MessageHas(timedOut));
}

// A host that doesn't answer: the listener's backlog is full and never
// taken from, so a further connection attempt gets no answer.
TEST(PrintNetworkTest, ConnectTimeOut) {
  auto l = listen(PrinterListener::Mode::kNeverAccept);
  ASSERT_NE(l, nullptr);
  const std::string address = Sprintf("127.0.0.1:%d", l->Port());
  // Fill the backlog with connections that nobody accepts.
  boost::asio::io_context io;
  // Holds the sockets open until the test ends; closing one would give up its place in the
  // backlog. Declared after io, so the sockets are destroyed before the context they use.
  std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> fillers;
  for (int i = 0; i < 4; ++i) {
    auto s = std::make_unique<boost::asio::ip::tcp::socket>(io);
    // The outcome is ignored, because some of these attempts may themselves never get an answer.
    s->async_connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(l->Port())},
                     [](const boost::system::error_code&) {});
    fillers.push_back(std::move(s));
  }
  // Gives the connections time to settle in the backlog before the real attempt; the ones still
  // waiting are left pending.
  io.run_for(200ms);
  Result<void> r = printNetwork(address, "x", {.connect = 500ms, .write = 30s});
  ASSERT_FALSE(r);
  // The full message is compared here, since both the prefix and the timeout's wording are known.
  EXPECT_EQ(r.error().Message(),
            "verbinden met " + address + ": " + boost::system::error_code(boost::asio::error::timed_out).message());
}

}  // namespace
}  // namespace qb::printers

namespace qb::printers {
namespace {

// A printer that answers the status questions, one that answers only the
// first, and one that never answers. Each question waits for its answer.
TEST(ProbeNetworkTest, AsksOneQuestionAfterTheOther) {
  const std::string_view all = kStatusRequest;
  const struct {
    const char* name;
    // Answer byte by question number; the listener stays silent on a question that has no entry.
    std::map<int, unsigned char> answers;
    PrinterState want;
    // What must have been sent by the end. A question takes 3 bytes, so substr(0, 6) is the first
    // two: the second was asked after the first answer, went unanswered, and the third was never
    // sent.
    std::string_view asked;
  } rows[] = {
      {"paper out", {{1, 0x1e}, {2, 0x32}, {4, 0x72}}, PrinterState::kPaperOut, all},
      {"only DLE EOT 1, offline", {{1, 0x1e}}, PrinterState::kOffline, all.substr(0, 6)},
      {"never answers", {}, PrinterState::kUnknown, all.substr(0, 3)},
  };
  // The same first answer, 0x1e, gives kOffline by itself and kPaperOut once the other answers are
  // in, so later answers make the state more precise. Without any answer the state is kUnknown and
  // not kOffline, since the connection did succeed.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto l = listen();
    ASSERT_NE(l, nullptr);
    l->AnswerStatus(row.answers);
    EXPECT_EQ(probeNetwork(Sprintf("127.0.0.1:%d", l->Port()), {.connect = 5s, .answer = 300ms}), row.want);
    Result<std::string> sent = l->Received(0);
    ASSERT_THAT(sent, IsOk());
    EXPECT_EQ(*sent, row.asked);  // and nothing that prints
  }
}

// Only connecting: a printer that answers gets no question and is unknown.
TEST(ProbeNetworkTest, WithoutAQuestionNothingIsSent) {
  auto l = listen();
  ASSERT_NE(l, nullptr);
  l->AnswerStatus({{1, 0x1e}, {2, 0x32}, {4, 0x72}});
  // The last argument turns the questions off. The listener is ready to answer all three, so
  // kUnknown can only come from not asking.
  EXPECT_EQ(probeNetwork(Sprintf("127.0.0.1:%d", l->Port()), {}, false), PrinterState::kUnknown);
  Result<std::string> sent = l->Received(0);
  ASSERT_THAT(sent, IsOk());
  EXPECT_EQ(*sent, "");
}

// A refused connection and a name that does not resolve give the same state; the caller gets no
// error to handle.
TEST(ProbeNetworkTest, APrinterThatCannotBeReachedIsOffline) {
  Result<int> port = test::ClosedPort();
  ASSERT_THAT(port, IsOk());
  EXPECT_EQ(probeNetwork(Sprintf("127.0.0.1:%d", *port)), PrinterState::kOffline);
  EXPECT_EQ(probeNetwork("printer.invalid:9100"), PrinterState::kOffline);
}

}  // namespace
}  // namespace qb::printers
