#include "support/wine.h"

namespace qb::test {

bool UnderWine() { return false; }

}  // namespace qb::test
