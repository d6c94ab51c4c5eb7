/*
 * Compares formatted texts for each kind of placeholder, including durations, quoted text and a
 * missing argument.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace qb {
namespace {

using namespace std::chrono_literals;

TEST(FormatTest, Placeholders) {
  EXPECT_EQ(Sprintf("config %s is ongeldig", "C:\\q\\config.json"), "config C:\\q\\config.json is ongeldig");
  EXPECT_EQ(Sprintf("%d van %d bytes", 40, std::size_t{100}), "40 van 100 bytes");
  // The lowest value has no positive counterpart in 64 bits, so its digits can't come from simply
  // negating it.
  EXPECT_EQ(Sprintf("%d", INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(Sprintf("apparaat %q", "Kassa \"1\""), "apparaat \"Kassa \\\"1\\\"\"");
  EXPECT_EQ(Sprintf("opnieuw over %s", 32s), "opnieuw over 32s");
  EXPECT_EQ(Sprintf("%v", 60s), "1m0s");
  EXPECT_EQ(Sprintf("0x%x", 65536U), "0x10000");
  EXPECT_EQ(Sprintf("%02d:%04d", 5, 7), "05:0007");
  EXPECT_EQ(Sprintf("100%%"), "100%");
  EXPECT_EQ(Sprintf("%v %v", true, false), "true false");
  // A placeholder without an argument leaves a marker in the text.
  EXPECT_EQ(Sprintf("%s"), "%!s(MISSING)");
}

}  // namespace
}  // namespace qb
