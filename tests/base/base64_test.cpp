#include "base/base64.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

TEST(Base64Test, RoundTripsEveryLength) {
  std::string bytes;
  for (int i = 0; i < 260; ++i) {
    SCOPED_TRACE(i);
    const Base64Decoded back = DecodeBase64(EncodeBase64(bytes));
    EXPECT_FALSE(back.fault);
    EXPECT_EQ(back.data, bytes);
    bytes += static_cast<char>(i * 37);
  }
  EXPECT_EQ(EncodeBase64("\x1b@Bon"), "G0BCb24=");
}

TEST(Base64Test, LineBreaksAreSkipped) {
  const Base64Decoded d = DecodeBase64("G0BC\r\nb2\n4=\n");
  EXPECT_FALSE(d.fault);
  EXPECT_EQ(d.data, "\x1b@Bon");
}

// The fault's position counts line breaks; the decoded length holds the
// groups before the faulty one.
TEST(Base64Test, FaultPositionAndDecodedLength) {
  struct Case {
    std::string text;
    std::size_t fault;
    std::size_t decoded;
  };
  const Case cases[] = {
      {"!!!!", 0, 0},         {"QUJD!EVG", 4, 3}, {"QUJDREVG\nR0g*", 12, 6},
      {"QUJDRA", 4, 3},        // a last group without padding
      {"QUJDRA=", 7, 3},       // half of the padding
      {"QUJD=A==", 4, 3},      // padding too early
      {"QUI=QUJD", 4, 2},      // something after the padding
      {"QQ==\n\nQQ==", 6, 1},  // the same, behind line breaks
      {"QUJD\n", 0, 3},        // no fault: a line break at the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Base64Decoded d = DecodeBase64(c.text);
    EXPECT_EQ(d.data.size(), c.decoded);
    if (c.text == "QUJD\n") {
      EXPECT_FALSE(d.fault);
      continue;
    }
    ASSERT_TRUE(d.fault);
    EXPECT_EQ(*d.fault, c.fault);
    EXPECT_EQ(d.FaultText(), "illegal base64 data at input byte " + std::to_string(c.fault));
  }
}

}  // namespace
}  // namespace qb
