// Whether the tests run under Wine, for the few faults that Wine's own
// libraries do not survive the way Windows does.
#pragma once

namespace qb::test {

bool UnderWine();

}  // namespace qb::test
