// The winspool backend: its steps and clean-up against a table of fake
// spooler procedures, and the real winspool.drv under Wine, whose spooler
// hands the documents to the private CUPS daemon of the "cups" fixture.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

#include "base/win_util.h"
#include "core/printers/printers.h"
#include "core/printers/receipt.h"
#include "core/printers/spooler.h"
#include "core/printers/spooler_winspool.h"
#include "support/cups_fixture.h"
#include "support/result_matchers.h"

namespace qb::printers {
namespace {

using test::CupsFixture;
using test::IsOk;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::IsSupersetOf;
using ::testing::StartsWith;

// What the fake spooler saw, and where it fails.
struct FakeSpooler {
  std::string failAt;  // the procedure that returns 0
  DWORD error = ERROR_ACCESS_DENIED;
  // All bits set means no limit in practice; PartialWrite lowers it to make a write succeed with
  // too few bytes.
  unsigned long accept = ~0UL;                      // bytes that WritePrinter takes at most
  std::vector<std::string> names;                   // for EnumPrintersW
  // Matched to names by index. It may be shorter; names beyond its end get the defaults.
  std::vector<std::pair<unsigned, unsigned>> bits;  // status and attributes per name; none: 0 and 0x40

  std::vector<std::string> calls;
  std::wstring printer;
  // Empty optional: the document was started with a null name, which differs from an empty name.
  std::optional<std::wstring> docName;
  std::wstring datatype;
  bool outputFileNull = false;
  std::string written;

  // Records the call before deciding, so a failing procedure also appears in calls. The result
  // follows the Windows convention, 1 for success and 0 for failure with the last error set. An
  // empty failAt matches no procedure.
  int fail(const char* proc) {
    calls.emplace_back(proc);
    if (failAt != proc) return 1;
    SetLastError(error);
    return 0;
  }
};
FakeSpooler failingAt(std::string proc, DWORD error = ERROR_ACCESS_DENIED) {
  FakeSpooler f;
  f.failAt = std::move(proc);
  f.error = error;
  return f;
}

// The procedures are plain function pointers and can't carry state, so they reach the running
// test's spooler through this pointer. It is null outside a FakeSpoolerTest.
FakeSpooler* fake = nullptr;
// Only compared, never followed: the fakes check that the handle from OpenPrinterW comes back
// unchanged.
void* const kHandle = reinterpret_cast<void*>(0x5150);

// Level 4 lists every name (flags: local and connections); level 2 the
// same printers with their bits (flags: local only).
int fakeEnumPrinters(unsigned long flags, wchar_t* name, unsigned long level, unsigned char* buffer, unsigned long size,
                     unsigned long* needed, unsigned long* returned) {
  EXPECT_EQ(name, nullptr);
  EXPECT_TRUE(level == 4 || level == 2) << level;
  EXPECT_EQ(flags, level == 4 ? 6UL : 2UL);
  // The two levels are recorded under different names, so that failAt can break the listing of
  // states while the listing of names still works.
  const std::string call = level == 4 ? "EnumPrintersW" : "EnumPrintersW(2)";
  const std::size_t record = level == 4 ? sizeof(winspool::printerInfo4) : sizeof(winspool::printerInfo2);
  // Records first, then the texts that they point to.
  std::vector<std::wstring> wide;
  // Room for one record per printer plus each text with its closing NUL: "Zebra" takes one record
  // and 6 wide characters.
  std::size_t total = fake->names.size() * record;
  for (const std::string& n : fake->names) {
    wide.push_back(win::Widen(n));
    total += (wide.back().size() + 1) * sizeof(wchar_t);
  }
  *needed = static_cast<unsigned long>(total);
  // The size query doesn't go through fail(), so failAt hits only the call that fills the buffer.
  // Without printers it still returns 0, with a needed size of 0.
  if (buffer == nullptr || size < total) {
    fake->calls.push_back(call + "(size)");
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (fake->fail(call.c_str()) == 0) return 0;
  // The texts start right behind the last record, and each record points into this area of the
  // same buffer, as with the real procedure.
  auto* text = reinterpret_cast<wchar_t*>(buffer + fake->names.size() * record);
  for (std::size_t i = 0; i < wide.size(); ++i) {
    std::memcpy(text, wide[i].c_str(), (wide[i].size() + 1) * sizeof(wchar_t));
    if (level == 4) {
      const winspool::printerInfo4 r{text, nullptr, 0x40};
      // Copied bytewise because the caller's buffer is a plain byte array in which no record
      // object exists yet.
      std::memcpy(buffer + i * sizeof r, &r, sizeof r);
    } else {
      winspool::printerInfo2 r{};
      r.PrinterName = text;
      r.Attributes = 0x40;
      // Sets both fields from the pair at the same index; without one, Status stays 0 and
      // Attributes 0x40.
      if (i < fake->bits.size()) std::tie(r.Status, r.Attributes) = fake->bits[i];
      std::memcpy(buffer + i * sizeof r, &r, sizeof r);
    }
    text += wide[i].size() + 1;
  }
  *returned = static_cast<unsigned long>(fake->names.size());
  return 1;
}

int fakeOpenPrinter(wchar_t* name, void** handle, void* defaults) {
  fake->printer = name;
  EXPECT_EQ(defaults, nullptr);
  // On failure the handle is left untouched, so the caller may not use or close it.
  if (fake->fail("OpenPrinterW") == 0) return 0;
  *handle = kHandle;
  return 1;
}

unsigned long fakeStartDoc(void* handle, unsigned long level, unsigned char* info) {
  EXPECT_EQ(handle, kHandle);
  EXPECT_EQ(level, 1UL);
  const auto* doc = reinterpret_cast<winspool::docInfo1*>(info);
  // A null name must be skipped, since a wide string can't be built from a null pointer; docName
  // then stays empty.
  if (doc->DocName != nullptr) fake->docName = doc->DocName;
  fake->outputFileNull = doc->OutputFile == nullptr;
  fake->datatype = doc->Datatype;
  // Success returns a job number, not just 1; the caller may only test it against 0.
  return fake->fail("StartDocPrinterW") == 0 ? 0 : 7;
}

int fakeWrite(void* handle, void* buffer, unsigned long size, unsigned long* written) {
  EXPECT_EQ(handle, kHandle);
  if (fake->fail("WritePrinter") == 0) return 0;
  *written = std::min(size, fake->accept);
  // Replaces what was there, so written holds the latest call's bytes only. A document sent in
  // several writes would show just its last part here.
  fake->written.assign(static_cast<const char*>(buffer), *written);
  return 1;
}

// The order must follow the members of winspool::Procs. Four of these procedures share one
// signature, so a swapped pair would still compile and show up only in the recorded calls.
const winspool::Procs kFakes{
    fakeEnumPrinters,
    fakeOpenPrinter,
    [](void* h) {
      EXPECT_EQ(h, kHandle);
      return fake->fail("ClosePrinter");
    },
    fakeStartDoc,
    [](void* h) {
      EXPECT_EQ(h, kHandle);
      return fake->fail("EndDocPrinter");
    },
    [](void* h) {
      EXPECT_EQ(h, kHandle);
      return fake->fail("StartPagePrinter");
    },
    [](void* h) {
      EXPECT_EQ(h, kHandle);
      return fake->fail("EndPagePrinter");
    },
    fakeWrite,
};

// Drops the states and keeps the order, so that tests about names can compare plain lists; an
// error passes through.
Result<std::vector<std::string>> namesOf(const Result<std::vector<SpoolerQueue>>& queues) {
  if (!queues) return Fail(queues.error());
  std::vector<std::string> names;
  for (const SpoolerQueue& q : *queues) names.push_back(q.name);
  return names;
}

class FakeSpoolerTest : public ::testing::Test {
 protected:
  // googletest builds a new fixture for each test, so spooler_ starts empty and no calls carry
  // over.
  void SetUp() override { fake = &spooler_; }
  void TearDown() override { fake = nullptr; }
  FakeSpooler spooler_;
};

TEST_F(FakeSpoolerTest, RawDocument) {
  // The length of 4 keeps the NUL and the byte after it, which a C string would cut off. The calls
  // below show the full order for a document that goes well.
  Result<void> r = winspool::printSystem(kFakes, "EPSON TM-T20", "Bon 12", std::string("\x1b@\x00\xd5", 4));
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(spooler_.printer, L"EPSON TM-T20");
  EXPECT_EQ(spooler_.docName, L"Bon 12");
  EXPECT_TRUE(spooler_.outputFileNull);
  EXPECT_EQ(spooler_.datatype, L"RAW");
  EXPECT_EQ(spooler_.written, std::string("\x1b@\x00\xd5", 4));
  EXPECT_THAT(spooler_.calls, ElementsAre("OpenPrinterW", "StartDocPrinterW", "StartPagePrinter", "WritePrinter",
                                          "EndPagePrinter", "EndDocPrinter", "ClosePrinter"));
}

TEST_F(FakeSpoolerTest, DocumentNames) {
  const struct {
    std::string title;
    std::optional<std::wstring> docName;
  } cases[] = {
      {"", L"Quillbark"},
      {"Factuur \xe2\x82\xac 12", L"Factuur \u20ac 12"},
      {std::string("a\0b", 3), std::nullopt},  // can't be converted: no name, printing goes on
  };
  for (const auto& c : cases) {
    // Assigned in place, so the address in fake stays valid while the record of the previous case
    // is wiped.
    spooler_ = FakeSpooler{};
    Result<void> r = winspool::printSystem(kFakes, "P", c.title, "x");
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(spooler_.docName, c.docName);
    EXPECT_EQ(spooler_.written, "x");
  }
}

// The document and its page are still opened and closed, but WritePrinter is left out when there
// are no bytes.
TEST_F(FakeSpoolerTest, EmptyDataIsAnEmptyDocument) {
  Result<void> r = winspool::printSystem(kFakes, "P", "leeg", "");
  ASSERT_THAT(r, IsOk());
  EXPECT_THAT(spooler_.calls, ElementsAre("OpenPrinterW", "StartDocPrinterW", "StartPagePrinter", "EndPagePrinter",
                                          "EndDocPrinter", "ClosePrinter"));
}

// Whatever was opened or started is ended, in reverse order, and the
// clean-up's own failures change nothing.
TEST_F(FakeSpoolerTest, FailuresCleanUpWhatSucceeded) {
  // The failing call is listed but its own counterpart isn't: when StartPagePrinter fails there is
  // no EndPagePrinter, while EndDocPrinter and ClosePrinter still follow.
  const struct {
    std::string failAt;
    std::string message;
    std::vector<std::string> calls;
  } cases[] = {
      {"OpenPrinterW", R"(OpenPrinter "Bon printer": )", {"OpenPrinterW"}},
      {"StartDocPrinterW", "StartDocPrinter: ", {"OpenPrinterW", "StartDocPrinterW", "ClosePrinter"}},
      {"StartPagePrinter",
       "StartPagePrinter: ",
       {"OpenPrinterW", "StartDocPrinterW", "StartPagePrinter", "EndDocPrinter", "ClosePrinter"}},
      {"WritePrinter",
       "WritePrinter: ",
       {"OpenPrinterW", "StartDocPrinterW", "StartPagePrinter", "WritePrinter", "EndPagePrinter", "EndDocPrinter",
        "ClosePrinter"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failAt);
    // An error other than the default access denied, so the message must carry the code that the
    // procedure set and not a fixed one.
    spooler_ = failingAt(c.failAt, ERROR_INVALID_PRINTER_NAME);
    Result<void> r = winspool::printSystem(kFakes, "Bon printer", "", "data");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.message + win::SystemMessage(ERROR_INVALID_PRINTER_NAME));
    ASSERT_NE(r.error().Cause(), nullptr);
    EXPECT_EQ(r.error().Cause()->Message(), win::SystemMessage(ERROR_INVALID_PRINTER_NAME));
    EXPECT_THAT(spooler_.calls, ElementsAreArray(c.calls));
  }
  // Here the data has already been handed over, so a failure while closing must not turn the print
  // into an error, which could lead to printing it twice.
  for (const std::string cleanup : {"EndPagePrinter", "EndDocPrinter", "ClosePrinter"}) {
    spooler_ = failingAt(cleanup);
    Result<void> r = winspool::printSystem(kFakes, "P", "", "data");
    EXPECT_TRUE(r) << cleanup;
  }
}

TEST_F(FakeSpoolerTest, PartialWrite) {
  // WritePrinter reports success but takes 40 of the 100 bytes. Only the count that it hands back
  // reveals this, and the printer must still be closed.
  spooler_.accept = 40;
  Result<void> r = winspool::printSystem(kFakes, "P", "", std::string(100, 'x'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "WritePrinter: 40 van 100 bytes geschreven");
  EXPECT_EQ(spooler_.calls.back(), "ClosePrinter");
}

// Windows would read the name only up to the NUL and open "P", another printer. The name is
// therefore refused before the first procedure is called.
TEST_F(FakeSpoolerTest, NameWithNulOpensNothing) {
  Result<void> r = winspool::printSystem(kFakes, std::string("P\0Q", 3), "", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "invalid argument");
  EXPECT_THAT(spooler_.calls, IsEmpty());
}

TEST_F(FakeSpoolerTest, Listing) {
  // Not in sorted order, with one name outside ASCII and one empty: the backend must pass on the
  // spooler's list as it is. Sorting is left to ListPrinters.
  spooler_.names = {"Zebra", "EPSON TM-T20", "\xc3\x89tiquettes", ""};
  Result<std::vector<std::string>> names = namesOf(winspool::systemQueues(kFakes));
  ASSERT_THAT(names, IsOk());
  EXPECT_EQ(*names, spooler_.names);
}

// The states come from the status bits and the work-offline attribute of
// the same listing.
TEST_F(FakeSpoolerTest, ListingWithStates) {
  spooler_.names = {"Bon", "Keuken", "Label", "Kantoor"};
  // The same bit means different things in the two fields: 0x400 among the attributes (0x440,
  // Keuken) makes a printer offline, while 0x400 in the status (Kantoor) leaves it OK.
  spooler_.bits = {{0x10, 0x40}, {0, 0x440}, {0x400000, 0x40}, {0x400, 0x40}};
  Result<std::vector<SpoolerQueue>> queues = winspool::systemQueues(kFakes);
  ASSERT_THAT(queues, IsOk());
  ASSERT_EQ(queues->size(), 4U);
  EXPECT_EQ((*queues)[0].state, PrinterState::kPaperOut);
  EXPECT_EQ((*queues)[1].state, PrinterState::kOffline);
  EXPECT_EQ((*queues)[2].state, PrinterState::kCoverOpen);
  EXPECT_EQ((*queues)[3].state, PrinterState::kOK);  // printing
  EXPECT_EQ((*queues)[2].name, "Label");
  // Two listings, each asked first for its size and then for its content: the names come from
  // level 4 and the states from level 2.
  EXPECT_THAT(spooler_.calls,
              ElementsAre("EnumPrintersW(size)", "EnumPrintersW", "EnumPrintersW(2)(size)", "EnumPrintersW(2)"));

  // Without the states the printers are still listed, their states unknown.
  spooler_.failAt = "EnumPrintersW(2)";
  queues = winspool::systemQueues(kFakes);
  ASSERT_THAT(queues, IsOk());
  ASSERT_EQ(queues->size(), 4U);
  EXPECT_EQ((*queues)[0].state, PrinterState::kUnknown);
}

TEST_F(FakeSpoolerTest, ListingWithoutPrinters) {
  Result<std::vector<std::string>> names = namesOf(winspool::systemQueues(kFakes));
  ASSERT_THAT(names, IsOk());
  EXPECT_THAT(*names, IsEmpty());
  // The needed size of 0 already says that there is nothing to fetch, so neither the filling call
  // nor the listing of states follows.
  EXPECT_THAT(spooler_.calls, ElementsAre("EnumPrintersW(size)"));
}

TEST_F(FakeSpoolerTest, ListingFailure) {
  spooler_ = failingAt("EnumPrintersW", RPC_S_SERVER_UNAVAILABLE);
  // Set after failingAt, which replaces the whole fake. A name is needed, since an empty list ends
  // at the size query and never reaches the failure.
  spooler_.names = {"Zebra"};
  Result<std::vector<std::string>> names = namesOf(winspool::systemQueues(kFakes));
  ASSERT_FALSE(names);
  EXPECT_EQ(names.error().Message(), "EnumPrintersW: " + win::SystemMessage(RPC_S_SERVER_UNAVAILABLE));
}

// The real winspool.drv under Wine, delivering through CUPS.
class WinspoolTest : public ::testing::Test {
 protected:
  // Opening can fail, and an ASSERT works in SetUp but not in a constructor; that is why the
  // fixture is an optional filled here.
  void SetUp() override {
    Result<CupsFixture> f = CupsFixture::Open();
    ASSERT_THAT(f, IsOk());
    fixture_.emplace(*f);
  }

  std::optional<CupsFixture> fixture_;
};

TEST_F(WinspoolTest, ListsTheCupsQueues) {
  Result<std::vector<std::string>> names = namesOf(systemQueues());
  ASSERT_THAT(names, IsOk());
  // A superset, because the Wine spooler may know other printers as well. The later checks ask for
  // at least four for the same reason.
  EXPECT_THAT(*names, IsSupersetOf({"QbRaw", "QbTitle", "QbPdf", "QbDispatch"}));
  const PrinterList list = ListPrinters(Config{});
  EXPECT_FALSE(list.Err);
  ASSERT_GE(list.Printers.size(), 4U);
  EXPECT_TRUE(std::is_sorted(list.Printers.begin(), list.Printers.end(),
                             [](const PrinterInfo& a, const PrinterInfo& b) { return a.Key < b.Key; }));
}

TEST_F(WinspoolTest, SpoolerLibraryComesFromTheSystemDirectory) {
  // Comes first because GetModuleHandleW finds only a module that is already loaded, and listing
  // the queues needs the library.
  Result<std::vector<std::string>> names = namesOf(systemQueues());
  ASSERT_THAT(names, IsOk());
  HMODULE module = GetModuleHandleW(L"winspool.drv");
  ASSERT_NE(module, nullptr);
  wchar_t loaded[MAX_PATH];
  const DWORD n = GetModuleFileNameW(module, loaded, MAX_PATH);
  wchar_t system[MAX_PATH];
  const UINT m = GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_TRUE(n > 0 && m > 0);
  // Windows paths ignore case, so the comparison does too (TRUE). The loaded path is passed with
  // its length n, the expected one up to its NUL (-1).
  EXPECT_EQ(CompareStringOrdinal(loaded, static_cast<int>(n), (std::wstring(system, m) + L"\\winspool.drv").c_str(), -1,
                                 TRUE),
            CSTR_EQUAL)
      << win::Narrow(std::wstring(loaded, n));
}

TEST_F(WinspoolTest, TestReceiptArrivesByteForByte) {
  // The printer is named by its "sys:" key, so this also covers the way from PrintTo to the
  // spooler backend.
  const std::string receipt = TestReceipt();
  fixture_->ExpectJob(
      "QbDispatch", receipt, [&] { return PrintTo("sys:QbDispatch", "Quillbark test", receipt); }, "Quillbark test");
}

TEST_F(WinspoolTest, EveryByteValueArrives) {
  // Starts with a NUL and includes line ends and control bytes, so a cut at the first NUL or a
  // text conversion on the way would show.
  std::string data;
  for (int i = 0; i < 256; ++i) data += static_cast<char>(i);
  fixture_->ExpectJob(
      "QbRaw", data, [&] { return printSystem("QbRaw", "Alle bytes", data); }, "Alle bytes");
}

TEST_F(WinspoolTest, EmptyTitleShowsAsQuillbark) {
  // The default title is checked at the receiving end here; DocumentNames checks it at the call.
  fixture_->ExpectJob(
      "QbTitle", "abc", [] { return printSystem("QbTitle", "", "abc"); }, "Quillbark");
}

TEST_F(WinspoolTest, EmptyDataSucceeds) {
  // Only success is checked; no job is awaited, as there are no bytes to deliver.
  Result<void> r = printSystem("QbRaw", "leeg", "");
  EXPECT_THAT(r, IsOk());
}

// With the real library the text behind the prefix comes from the system, so only the failing step
// and the printer's name are compared.
TEST_F(WinspoolTest, UnknownPrinterFailsAtOpenPrinter) {
  Result<void> r = printSystem("Onbekende printer", "Bon", "data");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Message(), StartsWith(R"(OpenPrinter "Onbekende printer": )"));
}

}  // namespace
}  // namespace qb::printers
