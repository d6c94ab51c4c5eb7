/*
 * Answers the Wine question with a constant false, probing nothing at run time.
 */
#include "support/wine.h"

namespace qb::testing {

bool UnderWine() { return false; }

}  // namespace qb::testing
