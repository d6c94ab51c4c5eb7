// The spooler and PDF printing through the private CUPS daemon of the
// "cups" fixture, whose raw queues deliver to this test's listeners.
#include <cups/cups.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

#include <unistd.h>

#include "base/format.h"
#include "base/os.h"
#include "core/printers/cups_scheduler.h"
#include "core/printers/printers.h"
#include "core/printers/receipt.h"
#include "core/printers/spooler.h"
#include "support/cups_fixture.h"
#include "support/printer_listener.h"
#include "support/result_matchers.h"
#include "support/scratch.h"

namespace qb::printers {
namespace {

using test::CupsFixture;
using test::IsOk;
using ::testing::Contains;
using ::testing::Field;
using ::testing::IsSupersetOf;
using ::testing::StartsWith;

// Every byte value, so that nothing on the way may touch the data.
std::string allBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  using namespace std::string_literals;
  return s + "\r\n\x1b@\x00\xff"s;
}

// The jobs that CUPS holds for a queue, finished or not.
int jobCount(const char* queue) {
  // CUPS allocates the array, so it is freed although only the count is used. The 0 asks for the
  // jobs of all users, and a null queue counts over all queues.
  cups_job_t* jobs = nullptr;
  const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue, 0, CUPS_WHICHJOBS_ALL);
  cupsFreeJobs(n, jobs);
  return n;
}

// The spooler's printer names, in its order.
Result<std::vector<std::string>> queueNames() {
  Result<std::vector<SpoolerQueue>> queues = systemQueues();
  if (!queues) return Fail(queues.error());
  std::vector<std::string> names;
  for (const SpoolerQueue& q : *queues) names.push_back(q.name);
  return names;
}

class CupsSpoolerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<CupsFixture> f = CupsFixture::Open();
    ASSERT_THAT(f, IsOk());
    fixture_.emplace(*f);
  }
  // The scheduler is chosen per thread; the next test gets the fixture's.
  void TearDown() override { cupsSetServer(nullptr); }

  std::optional<CupsFixture> fixture_;
};

TEST_F(CupsSpoolerTest, ListsTheInstalledQueues) {
  Result<std::vector<std::string>> names = queueNames();
  ASSERT_THAT(names, IsOk());
  EXPECT_THAT(*names, ::testing::UnorderedElementsAre("QbRaw", "QbTitle", "QbPdf", "QbDispatch", "QbStopped"));
}

// An instance (a queue with saved options, kept by the user's lpoptions) is
// no queue of its own.
TEST_F(CupsSpoolerTest, InstancesAreNotListed) {
  test::ScratchDir home;
  test::ScopedEnv homeEnv("HOME", home.Text());
  Result<void> made = test::RunHostCommand({"/usr/bin/env", "HOME=" + home.Text(), "lpoptions", "-h",
                                            fixture_->MainServer(), "-p", "QbRaw/dubbel", "-o", "copies=2"});
  Result<std::vector<std::string>> names = queueNames();
  ASSERT_THAT(made, IsOk());
  ASSERT_THAT(names, IsOk());
  EXPECT_THAT(*names, ::testing::UnorderedElementsAre("QbRaw", "QbTitle", "QbPdf", "QbDispatch", "QbStopped"));
}

TEST_F(CupsSpoolerTest, QueuesAreListedWithTheirStates) {
  const PrinterList list = ListPrinters(Config{});
  ASSERT_FALSE(list.Err) << list.Err->Message();
  EXPECT_EQ(list.States.at("sys:QbStopped"), PrinterState::kError);  // disabled: prints nothing
  EXPECT_EQ(list.States.at("sys:QbRaw"), PrinterState::kOK);
  // The configuration has no network printers, so the five states are those of the five queues.
  EXPECT_EQ(list.States.size(), 5U);
}

TEST_F(CupsSpoolerTest, NoQueuesIsAnEmptyListWithoutError) {
  test::ScopedEnv empty("CUPS_SERVER", fixture_->EmptyServer());
  Result<std::vector<std::string>> names = queueNames();
  ASSERT_THAT(names, IsOk());
  EXPECT_TRUE(names->empty());
  const PrinterList list = ListPrinters(Config{});
  EXPECT_TRUE(list.Printers.empty());
  EXPECT_FALSE(list.Err);
}

TEST_F(CupsSpoolerTest, ListPrintersSortsQueuesAfterNetworkPrinters) {
  Config cfg;
  // An empty name and port 0 are accepted: the key below shows port 9100 filled in.
  cfg.NetworkPrinters = {NetworkPrinter{.Name = "", .Host = "10.0.0.7", .Port = 0}};
  const PrinterList list = ListPrinters(cfg);
  ASSERT_FALSE(list.Err) << list.Err->Message();
  std::vector<std::string> keys;
  for (const PrinterInfo& p : list.Printers) keys.push_back(p.Key);
  EXPECT_EQ(keys, (std::vector<std::string>{"net:10.0.0.7:9100", "sys:QbDispatch", "sys:QbPdf", "sys:QbRaw",
                                            "sys:QbStopped", "sys:QbTitle"}));
  EXPECT_THAT(list.Printers, Contains(Field(&PrinterInfo::Name, "QbRaw")));
}

// The helper runs with the agent's rights: one that another account may
// change is not started, and the listing says why.
TEST_F(CupsSpoolerTest, AHelperOthersMayChangeIsNotRun) {
  const auto helper = std::filesystem::path(os::ExecutablePath().value()).parent_path() / "quillbark-cups";
  const auto mode = std::filesystem::status(helper).permissions();
  std::filesystem::permissions(helper, std::filesystem::perms::others_write, std::filesystem::perm_options::add);
  Result<std::vector<std::string>> names = queueNames();
  Result<void> raw = PrintTo("sys:QbRaw", "Bon", "x");
  std::filesystem::permissions(helper, mode);
  ASSERT_FALSE(names);
  EXPECT_THAT(names.error().Message(), StartsWith("het CUPS-hulpprogramma: "));
  ASSERT_FALSE(raw);
  EXPECT_THAT(raw.error().Message(), StartsWith("het CUPS-hulpprogramma: "));
  EXPECT_TRUE(queueNames()) << "the helper works again once only its owner may change it";
}

TEST_F(CupsSpoolerTest, SchedulerDown) {
  test::ScopedEnv down("CUPS_SERVER", "/nonexistent/quillbark/cups.sock");
  Result<std::vector<std::string>> names = queueNames();
  ASSERT_FALSE(names);
  EXPECT_EQ(names.error().Message(), "CUPS draait niet (geen verbinding met /nonexistent/quillbark/cups.sock)");

  Config cfg;
  cfg.NetworkPrinters = {NetworkPrinter{.Name = "Bar", .Host = "10.0.0.8", .Port = 9100}};
  const PrinterList list = ListPrinters(cfg);
  ASSERT_TRUE(list.Err);
  EXPECT_THAT(list.Err->Message(), StartsWith("CUPS draait niet (geen verbinding met "));
  ASSERT_EQ(list.Printers.size(), 1U);
  EXPECT_EQ(list.Printers[0].Key, "net:10.0.0.8:9100");

  EXPECT_FALSE(PDFSupported());
  Result<void> pdf = PrintJob("sys:QbPdf", "Factuur", "pdf", "%PDF-1.4\n");
  ASSERT_FALSE(pdf);
  EXPECT_EQ(pdf.error().Message(), "PDF printen op Linux vereist CUPS (installeer het, of start de CUPS-dienst)");

  Result<void> raw = PrintTo("sys:QbRaw", "Bon", "x");
  ASSERT_FALSE(raw);
  EXPECT_THAT(raw.error().Message(), StartsWith(R"(Get-Printer-Attributes "QbRaw": )"));
}

TEST_F(CupsSpoolerTest, ASchedulerThatNeverAnswersIsNoPdfSupport) {
  auto silent = test::PrinterListener::Start(test::PrinterListener::Mode::kNeverRead);
  ASSERT_THAT(silent, IsOk());
  const std::string server = Sprintf("127.0.0.1:%d", (*silent)->Port());
  // The probe gives up after its own short bound; libcups alone would wait
  // a minute per status snapshot. The margin here only tells a hang apart.
  test::ScopedEnv env("CUPS_SERVER", server);
  auto probe = std::async(std::launch::async, [] { return PDFSupported(); });
  ASSERT_EQ(probe.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the CUPS probe does not give up";
  EXPECT_FALSE(probe.get());
}

TEST_F(CupsSpoolerTest, RawJobArrivesByteForByte) {
  const std::string data = allBytes();
  fixture_->ExpectJob(
      "QbRaw", data, [&] { return printSystem("QbRaw", "Bon 12", data); }, "Bon 12", "application/vnd.cups-raw");
}

TEST_F(CupsSpoolerTest, TestReceiptThroughPrintTo) {
  const std::string receipt = TestReceipt();
  fixture_->ExpectJob(
      "QbDispatch", receipt, [&] { return PrintTo("sys:QbDispatch", "Quillbark test", receipt); }, "Quillbark test",
      "application/vnd.cups-raw");
}

TEST_F(CupsSpoolerTest, EmptyTitleIsQuillbark) {
  fixture_->ExpectJob(
      "QbTitle", "abc", [] { return printSystem("QbTitle", "", "abc"); }, "Quillbark", "application/vnd.cups-raw");
}

// Anything but content type "pdf" goes raw, also for a "sys:" key.
TEST_F(CupsSpoolerTest, OtherContentTypesGoRaw) {
  const std::string pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n%%EOF\n";
  fixture_->ExpectJob(
      "QbRaw", pdf, [&] { return PrintJob("sys:QbRaw", "Groot", "PDF", pdf); }, "Groot", "application/vnd.cups-raw");
}

TEST_F(CupsSpoolerTest, PDFJobIsAnApplicationPdfDocument) {
  EXPECT_TRUE(PDFSupported());
  const std::string pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n%%EOF\n";
  fixture_->ExpectJob(
      "QbPdf", pdf, [&] { return PrintJob("sys:QbPdf", "Factuur 7", "pdf", pdf); }, "Factuur 7", "application/pdf");
}

// CUPS takes no empty document: the queue is checked and nothing is sent.
TEST_F(CupsSpoolerTest, EmptyDataSucceedsWithoutAJob) {
  const int before = jobCount("QbTitle");
  Result<void> r = printSystem("QbTitle", "leeg", "");
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(jobCount("QbTitle"), before);

  Result<void> unknown = printSystem("Onbekend", "leeg", "");
  ASSERT_FALSE(unknown);
  EXPECT_THAT(unknown.error().Message(), StartsWith(R"(Get-Printer-Attributes "Onbekend": )"));
}

TEST_F(CupsSpoolerTest, UnknownQueueFailsBeforeAnythingIsSent) {
  const int before = jobCount(nullptr);
  // The names cover an unknown queue, a space, an instance suffix and a zero byte. The last needs
  // its length of 7, or the string would end after "QbRaw" and name an existing queue.
  for (const std::string& name :
       std::vector<std::string>{"Onbekend", "Qb Raw", "QbRaw/x", std::string("QbRaw\0x", 7)}) {
    SCOPED_TRACE(name);
    Result<void> r = printSystem(name, "Bon", "data");
    ASSERT_FALSE(r);
    // A name with a zero byte is refused before any request. Passed on as a C string it would be
    // cut to "QbRaw", and the job would print there.
    if (name.find('\0') != std::string::npos) {
      EXPECT_EQ(r.error().Message(), "invalid argument");
    } else {
      EXPECT_THAT(r.error().Message(), StartsWith("Get-Printer-Attributes \"" + name + "\": "));
      ASSERT_NE(r.error().Cause(), nullptr);
      EXPECT_FALSE(r.error().Cause()->Message().empty());
    }
  }
  // The count runs over all queues, because a misread name could have put the job in a different
  // one.
  EXPECT_EQ(jobCount(nullptr), before);
}

// A document whose data breaks off halfway is cancelled, so that the
// scheduler prints nothing of it.
TEST_F(CupsSpoolerTest, ABrokenWriteCancelsTheJob) {
  // Nothing answers on the discard port, so the job can only end by its cancel.
  ASSERT_THAT(fixture_->PointQueue("QbRaw", 9), IsOk());
  const std::string title = "Afgebroken " + std::to_string(::getpid());
  scheduler::FailNextWriteForTesting();
  EXPECT_THAT(scheduler::Submit("QbRaw", title, "data", "application/vnd.cups-raw"),
              test::MessageHas("cupsWriteRequestData: "));

  cups_job_t* jobs = nullptr;
  const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, "QbRaw", 0, CUPS_WHICHJOBS_ALL);
  std::vector<ipp_jstate_t> states;
  for (int i = 0; i < n; ++i) {
    if (jobs[i].title != nullptr && jobs[i].title == title) states.push_back(jobs[i].state);
  }
  cupsFreeJobs(n, jobs);
  EXPECT_THAT(states, ::testing::ElementsAre(IPP_JSTATE_CANCELED));

  // The next document goes out as usual.
  EXPECT_THAT(scheduler::Submit("QbRaw", title, "", "application/vnd.cups-raw"), IsOk());
}

}  // namespace
}  // namespace qb::printers
