/*
 * Follows a printer from the list to the wire. Listing gives each printer a key, "sys:" for the
 * spooler's printers and "net:" for network ones, and a print job is later sent by that key alone.
 * Routing reads the prefix and the content type to choose between the spooler, the PDF way and a
 * TCP connection, and unknown prefixes are refused with the key in the message. The network tests
 * print to a local listener and compare the bytes that arrive.
 */
#include "core/printers/dispatch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/printers/printers.h"
#include "core/printers/receipt.h"
#include "support/printer_listener.h"
#include "support/result_matchers.h"

namespace qb::printers {
namespace {

using test::IsOk;
using test::PrinterListener;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::StartsWith;

// Compares the three fields by which a printer is listed; other fields of PrinterInfo are not
// looked at.
MATCHER_P3(IsPrinter, key, name, type, "") { return arg.Key == key && arg.Name == name && arg.Type == type; }

TEST(BuildPrinterListTest, SortsSpoolerAndNetworkPrintersByKey) {
  const std::vector<PrinterInfo> list =
      buildPrinterList({"Zebra", "EPSON TM-T20"}, {NetworkPrinter{.Name = "", .Host = "10.0.0.7", .Port = 0}});
  // Port 0 becomes 9100, and a network printer without a name is shown by its address. Ordering is
  // by key, so "net:" comes before "sys:" whatever order the printers were given in.
  EXPECT_THAT(list, ElementsAre(IsPrinter("net:10.0.0.7:9100", "10.0.0.7:9100", "network"),
                                IsPrinter("sys:EPSON TM-T20", "EPSON TM-T20", "system"),
                                IsPrinter("sys:Zebra", "Zebra", "system")));
}

TEST(BuildPrinterListTest, KeepsConfiguredNamesHostsAndPorts) {
  const std::vector<PrinterInfo> list =
      buildPrinterList({}, {NetworkPrinter{.Name = "Keuken", .Host = "fe80::1", .Port = 9101},
                            NetworkPrinter{.Name = "", .Host = " bar.local", .Port = 70000}});
  // Host and port go into the key as configured: the leading space stays, port 70000 is not
  // refused and the IPv6 host gets no brackets. The space (0x20) sorts before "f", so the unnamed
  // printer comes first; the name "Keuken" has no say in the order.
  EXPECT_THAT(list, ElementsAre(IsPrinter("net: bar.local:70000", " bar.local:70000", "network"),
                                IsPrinter("net:fe80::1:9101", "Keuken", "network")));
}

TEST(BuildPrinterListTest, SortsByBytesAndKeepsDuplicates) {
  const std::vector<PrinterInfo> list = buildPrinterList({"epson", "Zebra", "epson", "\xc3\x89tiquette"}, {});
  // Bytes are compared without regard to language or case: "Z" is 0x5a, "e" is 0x65 and the first
  // byte of the accented letter is 0xc3. Two printers of the same name give two entries with the
  // same key.
  EXPECT_THAT(list,
              ElementsAre(Field(&PrinterInfo::Key, "sys:Zebra"), Field(&PrinterInfo::Key, "sys:epson"),
                          Field(&PrinterInfo::Key, "sys:epson"), Field(&PrinterInfo::Key, "sys:\xc3\x89tiquette")));
}

TEST(BuildPrinterListTest, EmptyWithoutPrinters) { EXPECT_TRUE(buildPrinterList({}, {}).empty()); }

// An address without a port gets 9100. An IPv6 address without brackets has several colons, so its
// last part is not taken for a port: "fe80::1" becomes "[fe80::1]:9100".
TEST(NetworkAddressTest, AddressForms) {
  const struct {
    std::string rest;
    std::string want;
  } cases[] = {
      {"10.0.0.7:9101", "10.0.0.7:9101"},
      {"10.0.0.7", "10.0.0.7:9100"},
      {"printer.local", "printer.local:9100"},
      {"printer.local:abc", "printer.local:abc"},  // the port fails when connecting
      {"fe80::1", "[fe80::1]:9100"},
      {"[fe80::1]:9101", "[fe80::1]:9101"},
      {"[fe80::1]", "[[fe80::1]]:9100"},
      {"", ":9100"},
      {":9100", ":9100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rest);
    EXPECT_EQ(networkAddress(c.rest), c.want);
  }
}

TEST(RouteTest, ContentTypeAndKeyPickTheWay) {
  const struct {
    std::string key;
    std::string contentType;
    // True for the way PrintTo asks, where the content type no longer matters.
    bool raw;
    Way way;
    std::string target;
  } cases[] = {
      {"sys:EPSON TM-T20", "pdf", false, Way::kPDFSystem, "EPSON TM-T20"},
      {"sys:Zebra", "raw", false, Way::kSystem, "Zebra"},
      {"sys:Zebra", "PDF", false, Way::kSystem, "Zebra"},
      {"sys:Zebra", "application/pdf", false, Way::kSystem, "Zebra"},
      {"sys:Zebra", "", false, Way::kSystem, "Zebra"},
      {"sys:Zebra", "pdf", true, Way::kSystem, "Zebra"},  // PrintTo is always raw
      {"net:10.0.0.7", "pdf", false, Way::kNetwork, "10.0.0.7:9100"},
      {"net:10.0.0.7:9101", "raw", false, Way::kNetwork, "10.0.0.7:9101"},
      {"sys:", "raw", false, Way::kSystem, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " " + c.contentType);
    Result<Route> r = route(c.key, c.contentType, c.raw);
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(r->way, c.way);
    EXPECT_EQ(r->target, c.target);
  }
}

// A prefix counts only in lower case and with its colon, so "SYS:Zebra" and a bare "sys" are both
// unknown.
TEST(RouteTest, UnknownKeys) {
  const struct {
    std::string key;
    std::string message;
  } cases[] = {
      {"", R"(onbekende printer-key "")"},
      {"usb:1", R"(onbekende printer-key "usb:1")"},
      {"SYS:Zebra", R"(onbekende printer-key "SYS:Zebra")"},
      {"Net:10.0.0.7", R"(onbekende printer-key "Net:10.0.0.7")"},
      {"sys", R"(onbekende printer-key "sys")"},
  };
  for (const auto& c : cases) {
    // Both content types are tried, because the key has to be refused before the content type can
    // matter.
    for (const std::string contentType : {"pdf", "raw"}) {
      SCOPED_TRACE(c.key + " " + contentType);
      Result<void> job = PrintJob(c.key, "titel", contentType, "data");
      ASSERT_FALSE(job);
      EXPECT_EQ(job.error().Message(), c.message);
    }
    // PrintTo must refuse the key with the same words as PrintJob.
    Result<void> raw = PrintTo(c.key, "titel", "data");
    ASSERT_FALSE(raw);
    EXPECT_EQ(raw.error().Message(), c.message);
  }
}

// A network key goes over TCP: a PDF's own bytes too, and the title nowhere.
TEST(PrintToNetworkTest, KeysReachTheListener) {
  using namespace std::string_literals;
  // The s suffix makes a std::string of the full literal; without it the text would end at the
  // \x00 byte.
  const std::string pdf = "%PDF-1.4\n\x00\x01\xd5\n%%EOF\n"s;
  struct Case {
    // The address the listener binds to, which may differ from the host in the key: "localhost"
    // has to be resolved and still reach 127.0.0.1.
    std::string host;
    std::string keyFormat;
  } cases[] = {{"127.0.0.1", "net:127.0.0.1:%d"}, {"::1", "net:[::1]:%d"}, {"127.0.0.1", "net:localhost:%d"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyFormat);
    auto listener = PrinterListener::Start(PrinterListener::Mode::kRead, c.host);
    ASSERT_THAT(listener, IsOk());
    // The listener's port is known only once it has started, so the key is made afterwards.
    const std::string key = Sprintf(c.keyFormat, (*listener)->Port());

    Result<void> job = PrintJob(key, "Bon 12", "pdf", pdf);
    ASSERT_THAT(job, IsOk());
    // Received counts connections from 0. The second job is read as number 1, which shows that
    // each job opens a connection of its own.
    Result<std::string> got = (*listener)->Received(0);
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(*got, pdf);

    Result<void> raw = PrintTo(key, "Bon 13", "\x1b@raw");
    ASSERT_THAT(raw, IsOk());
    got = (*listener)->Received(1);
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(*got, "\x1b@raw");
  }
}

TEST(PrintToNetworkTest, TestReceiptArrivesByteForByte) {
  auto listener = PrinterListener::Start();
  ASSERT_THAT(listener, IsOk());
  const std::string receipt = TestReceipt();
  Result<void> r = PrintTo(Sprintf("net:127.0.0.1:%d", (*listener)->Port()), "Quillbark test", receipt);
  ASSERT_THAT(r, IsOk());
  Result<std::string> got = (*listener)->Received(0);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(*got, receipt);
}

TEST(PrintToNetworkTest, ErrorsPassUnchanged) {
  Result<int> port = test::ClosedPort();
  ASSERT_THAT(port, IsOk());
  Result<void> r = PrintTo(Sprintf("net:127.0.0.1:%d", *port), "", "x");
  ASSERT_FALSE(r);
  // Only the beginning is compared, since the rest is the system's own wording of the error. The
  // prefix is the one that printNetwork gives.
  EXPECT_THAT(r.error().Message(), StartsWith(Sprintf("verbinden met 127.0.0.1:%d: ", *port)));
}

TEST(ListPrintersTest, NetworkPrintersAreListedWhateverTheSpooler) {
  Config cfg;
  cfg.NetworkPrinters = {NetworkPrinter{.Name = "", .Host = "10.0.0.7", .Port = 0},
                         NetworkPrinter{.Name = "Bar", .Host = "10.0.0.8", .Port = 9101}};
  const PrinterList list = ListPrinters(cfg);
  std::vector<PrinterInfo> network;
  for (const PrinterInfo& p : list.Printers) {
    // The machine running the test may have spooler printers of its own, or a spooler that fails,
    // so only the network entries are compared.
    if (p.Type == "network") network.push_back(p);
  }
  EXPECT_THAT(network, ElementsAre(IsPrinter("net:10.0.0.7:9100", "10.0.0.7:9100", "network"),
                                   IsPrinter("net:10.0.0.8:9101", "Bar", "network")));
}

}  // namespace
}  // namespace qb::printers
