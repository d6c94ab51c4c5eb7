/*
 * Tests the test matchers themselves, in three steps: a table of matcher and result pairs with the
 * expected verdict, the argument types they accept, and the text a failing expectation prints.
 * Revoked, an error known by identity, and Refused, an error with a typed payload under a wrapping
 * message, supply the failures.
 */
#include "support/result_matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format.h"

namespace qb {
namespace {

using test::ErrorIs;
using test::HasKind;
using test::IsOk;
using test::MessageHas;
using ::testing::Field;
using ::testing::Matcher;

// The payload that HasKind looks for by type; its status lets an inner matcher accept 409 and
// reject 500.
struct Refusal {
  int status = 0;
};

// Hands out one static object, because ErrorIs asks for this very error. same_text below carries
// the same words but is built separately, and must not match.
const Error& Revoked() {
  static const Error sentinel("token ongeldig of ingetrokken");
  return sentinel;
}
// The payload sits in the cause, one level below the error returned, so HasKind has to look
// through the wrapping to find it.
Result<int> Refused() { return Fail(Errorf("inloggen: %w", Error::Typed(Refusal{409}, "server antwoordde HTTP 409"))); }

TEST(ResultMatchersTest, EachMatcherAcceptsWhatItShouldAndRejectsTheRest) {
  const Result<int> ok = 7;
  const Result<int> revoked = Fail(Revoked());
  const Result<int> wrapped = Fail(Errorf("inloggen: %w", Errorf("stap: %w", Revoked())));
  const Result<int> same_text = Fail(Error("token ongeldig of ingetrokken"));
  const Result<int> refused = Refused();
  // result is a reference, so the results above have to outlive the table.
  struct Case {
    const char* name;
    Matcher<const Result<int>&> matcher;
    const Result<int>& result;
    bool matches;
  };
  // Each matcher is also tried on a result that is ok. For MessageHas that case uses the empty
  // text, which occurs in any message, so a false there can come only from the missing error.
  const std::vector<Case> cases = {
      {"IsOk, ok", IsOk(), ok, true},
      {"IsOk, failed", IsOk(), revoked, false},
      {"ErrorIs, the sentinel", ErrorIs(Revoked()), revoked, true},
      {"ErrorIs, wrapped twice", ErrorIs(Revoked()), wrapped, true},
      {"ErrorIs, the same text", ErrorIs(Revoked()), same_text, false},
      {"ErrorIs, another error", ErrorIs(Revoked()), refused, false},
      {"ErrorIs, ok", ErrorIs(Revoked()), ok, false},
      {"HasKind, through a cause", HasKind<Refusal>(), refused, true},
      {"HasKind, no payload", HasKind<Refusal>(), wrapped, false},
      {"HasKind, another type", HasKind<int>(), refused, false},
      {"HasKind, ok", HasKind<Refusal>(), ok, false},
      {"HasKind, the payload matches", HasKind<Refusal>(Field(&Refusal::status, 409)), refused, true},
      {"HasKind, the payload doesn't", HasKind<Refusal>(Field(&Refusal::status, 500)), refused, false},
      {"MessageHas, a cause's text", MessageHas("stap: token"), wrapped, true},
      {"MessageHas, another text", MessageHas("HTTP 500"), refused, false},
      {"MessageHas, ok", MessageHas(""), ok, false},
  };
  // Calls Matches directly, so that an expected mismatch is an ordinary value to compare and not a
  // failed test.
  for (const Case& c : cases) {
    EXPECT_EQ(c.matcher.Matches(c.result), c.matches) << c.name;
  }
}

// The error matchers take an Error as well, and a Result of any type.
TEST(ResultMatchersTest, TheErrorMatchersTakeAnErrorAndAnyResult) {
  const Error wrapped = Errorf("opslaan: %w", Revoked());
  EXPECT_THAT(wrapped, ErrorIs(Revoked()));
  EXPECT_THAT(wrapped, MessageHas("opslaan"));
  EXPECT_THAT(Refused().error(), HasKind<Refusal>());
  EXPECT_THAT(Result<void>(), IsOk());
  EXPECT_THAT(Result<void>(Fail(wrapped)), ::testing::Not(IsOk()));
  EXPECT_THAT(Result<std::string>(Fail(wrapped)), ErrorIs(Revoked()));
}

TEST(ResultMatchersTest, AFailureShowsTheErrorsMessage) {
  // EXPECT_NONFATAL_FAILURE passes when the inner expectation fails and its output contains the
  // given text.
  EXPECT_NONFATAL_FAILURE(EXPECT_THAT(Refused(), IsOk()), "error \"inloggen: server antwoordde HTTP 409\"");
  EXPECT_NONFATAL_FAILURE(EXPECT_THAT(Refused(), ErrorIs(Revoked())),
                          "is an error that is or wraps the error \"token ongeldig of ingetrokken\"\n"
                          "  Actual: error \"inloggen: server antwoordde HTTP 409\"");
  // The 409 is the value found in the payload, not the 500 asked for.
  EXPECT_NONFATAL_FAILURE(EXPECT_THAT(Refused(), HasKind<Refusal>(Field(&Refusal::status, 500))),
                          "with a payload whose given field is 409");
  EXPECT_NONFATAL_FAILURE(EXPECT_THAT(Result<int>(8), MessageHas("HTTP")), "Actual: ok, 8");
}

}  // namespace
}  // namespace qb
