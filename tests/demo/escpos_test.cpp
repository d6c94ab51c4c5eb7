#include "demo/escpos.h"

#include <gtest/gtest.h>

namespace qb::demo {
namespace {

TEST(EscPosTest, Placeholder) { EXPECT_EQ(ReceiptText("a"), "a"); }

}  // namespace
}  // namespace qb::demo
