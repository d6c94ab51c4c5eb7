// ESC/POS both ways: a text made into printer bytes, and printer bytes read
// back as the text that the printer would print.
#include "demo/escpos.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/printers/receipt.h"

namespace qb::demo {
namespace {

using namespace std::string_literals;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kHead = "\x1b\x40\x1b\x74\x13";           // ESC @, ESC t 19
const std::string kTail = "\x1b\x64\x03\x1d\x56\x42\x00"s;  // ESC d 3, GS V 66 0

// Commands of a fixed length: each command byte after the prefix, with `args`
// argument bytes. Every argument is a printable "Z", which would show in the
// text if it were not taken with its command.
TEST(ReceiptTextTest, FixedLengthCommandsTakeTheirArguments) {
  const struct {
    std::string prefix;
    std::string commands;
    int args;
  } cases[] = {
      {"\x1b", "@2", 0},
      {"\x1b", " !%-3=?EGJMRTUVadertu{", 1},
      {"\x1b", "$\\c", 2},
      {"\x1b", "p", 3},
      {"\x1b", "W", 8},
      {"\x1d", "!/BEHITZabfhjrw", 1},
      {"\x1d", "$LPW\\", 2},
      {"\x1d", "^", 3},
      {"\x1dV", "\x00\x01\x30\x31"s, 0},  // full and partial cut
      {"\x1dV", "ABabgh", 1},             // the same with a feed first
      {"\x1c", "&.", 0},
      {"\x1c", "!-CW", 1},
      {"\x1c", "Sp", 2},
      {"\x10", "\x04\x05", 1},  // DLE EOT n, DLE ENQ n
      {"\x10", "\x14", 3},      // DLE DC4 fn m t
  };
  for (const auto& c : cases) {
    for (const char command : c.commands) {
      const std::string bytes = c.prefix + command + std::string(static_cast<std::size_t>(c.args), 'Z');
      SCOPED_TRACE(::testing::PrintToString(bytes));
      EXPECT_EQ(ReceiptText("a" + bytes + "b"), "ab");
      // Cut short by one byte: the text ends where the command began.
      EXPECT_EQ(ReceiptText("a" + bytes.substr(0, bytes.size() - 1)), "a");
    }
  }
}

// Texts, commands with data of their own, unknown commands, commands cut
// short and code pages.
TEST(ReceiptTextTest, Cases) {
  const std::string z256 = std::string(256, 'Z');
  const struct {
    std::string name;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"plain text", "Hallo\r\nwereld\tx\n", "Hallo\nwereld\tx\n"},
      {"control bytes", "a\x7f\x00\x07\x0c\x18z"s, "az"},

      // Images, barcodes and other data of a stated length.
      {"ESC * 8 dots", "\x1b*\x00\x03\x00ZZZok"s, "ok"},
      {"ESC * 24 dots", "\x1b*\x21\x02\x00ZZZZZZok"s, "ok"},
      {"ESC D tab stops", "\x1b\x44\x08\x10\x00ok"s, "ok"},
      {"ESC & characters", "\x1b&\x03\x41\x42\x01ZZZ\x02ZZZZZZok", "ok"},
      {"ESC ( A", "\x1b(A\x03\x00ZZZok"s, "ok"},
      {"GS v 0 raster", "\x1dv0\x00\x02\x00\x03\x00ZZZZZZok"s, "ok"},
      {"GS * bit image", "\x1d*\x01\x01ZZZZZZZZok", "ok"},
      {"GS k with NUL", "\x1dk\x04XYZ-123\x00ok"s, "ok"},
      {"GS k with length", "\x1dkI\x05ZZZZZok", "ok"},
      {"GS k other m", "\x1dkZok", "ok"},
      {"GS ( k", "\x1d(k\x04\x00ZZZZok"s, "ok"},
      {"GS ( L, pH", "\x1d(L\x02\x01"s + z256 + "ZZok", "ok"},
      {"GS 8 L", "\x1d\x38L\x03\x00\x00\x00ZZZok"s, "ok"},
      {"FS (", "\x1c(A\x02\x00ZZok"s, "ok"},
      {"FS q", "\x1cq\x01\x01\x00\x01\x00ZZZZZZZZok"s, "ok"},
      {"DLE DC4 7", "\x10\x14\x07Zok", "ok"},
      {"DLE DC4 8", "\x10\x14\x08ZZZZZZZok", "ok"},

      // Unknown commands: the prefix and the command byte only.
      {"unknown ESC", "\x1bXYok", "Yok"},
      {"unknown GS", "\x1dXYok", "Yok"},
      {"unknown FS", "\x1cXYok", "Yok"},
      {"GS v other", "\x1dvXok", "Xok"},
      {"DLE alone", "\x10Xok", "Xok"},

      // Cut short: the text ends where the command began, also when a length
      // is far past the end.
      {"ESC at the end", "ab\x1b", "ab"},
      {"GS at the end", "ab\x1d", "ab"},
      {"ESC * huge", "ab\x1b*\x21\xff\xffZZZ", "ab"},
      {"GS v 0 huge", "ab\x1dv0\x00\xff\xff\xff\xffZZZ"s, "ab"},
      {"GS 8 L huge", "ab\x1d\x38L\xff\xff\xff\xffZZZ", "ab"},
      {"FS q huge", "ab\x1cq\x02\xff\xff\xff\xffZZZ", "ab"},
      {"GS ( k short", "ab\x1d(k\x05\x00ZZZ"s, "ab"},
      {"GS k without NUL", "ab\x1dk\x04XYZ", "ab"},
      {"GS k length short", "ab\x1dkI\xc8XYZ", "ab"},

      // Code pages.
      {"437 by default", "\x82\x9c\xc4\xe1", "é£─ß"},
      {"437 by ESC t 0", "\x1bt\x10\x1bt\x00\x80"s, "Ç"},
      {"850", "\x1bt\x02\xd5\x9b", "ıø"},
      {"858", "\x1bt\x13\xd5\x89", "€ë"},
      {"1252", "\x1bt\x10\x80\xeb\xa0", "€ë\u00a0"},
      {"1252 undefined", "\x1bt\x10\x81\x8d\x8f\x90\x9d", "?????"},
      {"unknown code page", "\x1bt\x07\x82z", "?z"},
      {"ESC @ back to 437", "\x1bt\x10\x80\x1b@\x80", "€Ç"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReceiptText(c.bytes), c.text);
  }
}

TEST(ReceiptTextTest, TheAgentsTestReceipt) {
  const std::string text = ReceiptText(TestReceipt());
  EXPECT_THAT(text, StartsWith("Quillbark\nTestbon van de agent\n"));
  EXPECT_THAT(text, HasSubstr("\nVersie "));
  EXPECT_THAT(text, EndsWith("\nEuro-teken: €\n"));
}

TEST(EncodeReceiptTest, Bytes) {
  const struct {
    std::string text;
    std::string body;
  } cases[] = {
      {"Hé €", "H\x82 \xd5\n"},
      {"a\r\nb\n", "a\nb\n"},
      {"", "\n"},
      {"x\xff\xc3y\xe2\x82", "x??y??\n"},         // not UTF-8
      {"\xed\xa0\x80", "???\n"},                  // a surrogate
      {"\xc0\xaf", "??\n"},                       // overlong
      {"vet\x1b\x45\x01\tja\x7f", "vetE\tja\n"},  // no printer command passes, the tab does
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(EncodeReceipt(c.text), std::string(kHead).append(c.body).append(kTail));
  }
}

TEST(EncodeReceiptTest, ReadBack) {
  const std::string receipt =
      "Café België\n"
      "2 x appeltaart    € 12,50\n"
      "Totaal → € 12,50\n"
      "谢谢";
  EXPECT_EQ(ReceiptText(EncodeReceipt(receipt)),
            "Café België\n"
            "2 x appeltaart    € 12,50\n"
            "Totaal ? € 12,50\n"
            "??\n");
}

}  // namespace
}  // namespace qb::demo
