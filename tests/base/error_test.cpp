/*
 * Checks that an error can still be recognised after it has been wrapped: a sentinel by identity,
 * a typed error by the type of its payload. Messages are joined from the outermost text inwards.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/format.h"

namespace qb {
namespace {

struct Refusal {
  int status = 0;
};

TEST(ErrorTest, KindTestsFindSentinelsAndPayloadsThroughWrapping) {
  const Error sentinel("token ongeldig of ingetrokken");
  Error typed = Error::Typed(Refusal{409}, "server antwoordde HTTP 409");
  // Two layers deep, so a test that looked only at the direct cause would miss the sentinel.
  Error wrapped = Errorf("inloggen: %w", Errorf("stap: %w", sentinel));
  Error wrapped_typed = Errorf("inloggen: %w", typed);

  EXPECT_TRUE(errors::Is(wrapped, sentinel));
  EXPECT_TRUE(errors::Is(sentinel, sentinel));
  // The same text is not the same error.
  EXPECT_FALSE(errors::Is(Error("token ongeldig of ingetrokken"), sentinel));
  EXPECT_FALSE(errors::Is(wrapped_typed, sentinel));

  // The assert guards the dereference below. A type that is not in the chain gives a null pointer.
  ASSERT_NE(errors::As<Refusal>(wrapped_typed), nullptr);
  EXPECT_EQ(errors::As<Refusal>(wrapped_typed)->status, 409);
  EXPECT_EQ(errors::As<Refusal>(wrapped), nullptr);
  EXPECT_EQ(errors::As<int>(typed), nullptr);

  EXPECT_EQ(wrapped.Message(), "inloggen: stap: token ongeldig of ingetrokken");
  ASSERT_NE(wrapped.Cause(), nullptr);
  EXPECT_EQ(wrapped.Cause()->Message(), "stap: token ongeldig of ingetrokken");
}

TEST(ErrorTest, ErrorfWithoutWrapKeepsNoCause) {
  Error cause("kapot");
  // %v writes the text only; the %w used above also keeps the error as cause.
  Error e = Errorf("fout: %v", cause);
  EXPECT_EQ(e.Message(), "fout: kapot");
  EXPECT_EQ(e.Cause(), nullptr);
  EXPECT_FALSE(errors::Is(e, cause));
}

}  // namespace
}  // namespace qb
