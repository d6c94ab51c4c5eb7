/*
 * Builds test receipts under several agent versions and checks their bytes at fixed offsets, from
 * the printer commands in kHead to those in kTail. The fixture saves the process-wide version when
 * it is constructed and TearDown restores it. Only the version varies in length, so the rest of
 * the layout can be checked by position.
 */
#include "core/printers/receipt.h"

#include <gtest/gtest.h>

#include <cctype>

#include "base/version.h"

namespace qb {
namespace {

const std::string kHead = std::string("\x1b\x40\x1b\x74\x13\x1b\x61\x01\x1b\x45\x01\x1d\x21\x11", 14) + "Quillbark\n" +
                          std::string("\x1d\x21\x00\x1b\x45\x00", 6);
// The length is explicit because a plain C string would end at the first zero byte, here the
// third.
const std::string kTail = std::string("\x1b\x61\x00\x1b\x64\x03\x1d\x56\x42\x00", 10);

// The version is process-wide: each test sets the one it needs and puts the
// old one back.
class ReceiptTest : public ::testing::Test {
 protected:
  void TearDown() override { SetAgentVersion(saved_); }
  std::string saved_ = AgentVersion();
};

TEST_F(ReceiptTest, Layout) {
  for (const std::string version : {"dev", "0.2.1", "", "1.0.0-\xc3\xa9"}) {
    SCOPED_TRACE(version);
    SetAgentVersion(version);
    const std::string r = TestReceipt();
    // Head 30, title 21, stamp 20 and 32 for the rest without the version make 103. A wrong size
    // stops the test here, before substr can go out of range.
    ASSERT_EQ(r.size(), 103 + version.size());
    EXPECT_EQ(r.substr(0, 30), kHead);
    EXPECT_EQ(r.substr(30, 21), "Testbon van de agent\n");

    // dd-mm-yyyy hh:mm:ss
    const std::string stamp = r.substr(51, 20);
    const std::string shape = "00-00-0000 00:00:00\n";
    for (std::size_t i = 0; i < shape.size(); ++i) {
      SCOPED_TRACE(stamp);
      if (shape[i] == '0') {
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(stamp[i])));
      } else {
        EXPECT_EQ(stamp[i], shape[i]);
      }
    }
    const int day = std::stoi(stamp.substr(0, 2));
    const int month = std::stoi(stamp.substr(3, 2));
    const int hour = std::stoi(stamp.substr(11, 2));
    EXPECT_TRUE(day >= 1 && day <= 31 && month >= 1 && month <= 12 && hour <= 23) << stamp;

    const std::string rest = r.substr(71);
    EXPECT_EQ(rest, "Versie " + version + "\nEuro-teken: \xd5\n" + kTail);
  }
}

TEST_F(ReceiptTest, DefaultVersionGives106Bytes) {
  SetAgentVersion("dev");
  EXPECT_EQ(TestReceipt().size(), 106U);
}

}  // namespace
}  // namespace qb
